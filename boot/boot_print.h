// The output hook of the boot code.

#pragma once

/// Is handed every progress and fatal text, and shows none: the image knows no output device. Put
/// a debugger's breakpoint on it, or a board's UART in it. It may run before the global offset
/// table is patched.
extern "C" void boot_print(const char* text);
