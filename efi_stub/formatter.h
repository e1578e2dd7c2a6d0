// A bounded printf without floating point or division.
//
//   flags        0 + blank - #
//   width        digits or *
//   precision    . with digits or *
//   modifiers    hh h l ll; l is 32 bits for numbers, and UTF-16 for c and s
//   conversions  c s d i u o x X p; any other ends the output

#pragma once

#include <cstdarg>
#include <cstdint>

/// Stores at most `size` bytes, the last a NUL, and never part of a converted UTF-16 character.
/// Returns the length of the whole text, whether it fitted or not.
int32_t format_string_va(char* buffer, uint32_t size, const char* format, va_list arguments);

int32_t format_string(char* buffer, uint32_t size, const char* format, ...);
