// libfdt was built with the stack protector, and finds its guard through the global offset table,
// yet it runs before that table is patched.

#pragma once

/// Stores the guard's run address in its slot of the table. Call it before libfdt, and do not call
/// libfdt once the table has been patched.
extern "C" void stack_guard_install();
