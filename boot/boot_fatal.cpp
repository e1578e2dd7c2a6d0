#include "include/boot_fatal.h"

#include "boot/boot_print.h"

void boot_fatal(const char* message) {
  boot_print("\n\n");
  boot_print(message);
  boot_print("\n\n -- System halted");
  while (true) {
    asm volatile("");  // C++ may assume that a loop without any effect ends.
  }
}

void div_zero_fatal() { boot_fatal("Attempting division by 0!"); }
