// What the libraries call when they cannot go on.

#include "include/boot_fatal.h"

extern "C" {

/// From libgcc's signed and unsigned division routines.
[[noreturn]] void __aeabi_idiv0() { div_zero_fatal(); }

/// From libfdt.
[[noreturn]] void __stack_chk_fail() { boot_fatal("Stack guard overwritten"); }

}  // extern "C"
