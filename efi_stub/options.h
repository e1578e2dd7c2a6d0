// Reads the stub's own options from the command line.

#pragma once

#include "efi_stub/efi_types.h"

/// Sets `stub_options`, `log_threshold` and `graphics_option` from the words before "--", and
/// passes over all others. Fails only for want of pool memory. `cmdline` may be null.
[[nodiscard]] EFI_STATUS parse_stub_options(const char* cmdline);

/// Cuts the token at `text`, which is neither a blank nor the end, into a parameter and a value
/// (null if there is no '='), in place. Quotes hold blanks together. Returns the next token.
char* take_option_token(char* text, char*& param_out, char*& value_out);
