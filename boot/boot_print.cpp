#include "boot/boot_print.h"

// In a file of its own, so that the compiler cannot see that the calls do nothing and drop them.
void boot_print(const char* /*text*/) {}
