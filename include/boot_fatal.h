// The end of a boot that cannot go on. Safe to call before the global offset table is patched.

#pragma once

extern "C" {

/// Hands `message`, framed, to the output hook, and spins without changing any processor state.
[[noreturn]] void boot_fatal(const char* message);

[[noreturn]] void div_zero_fatal();

}  // extern "C"
