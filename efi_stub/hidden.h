// The target build puts this ahead of every file of the stub. Hidden symbols are addressed relative
// to the program counter, not through the global offset table, which is not yet patched.

#pragma once

#pragma GCC visibility push(hidden)
