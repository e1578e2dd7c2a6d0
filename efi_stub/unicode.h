// The arithmetic of UTF-16, which the firmware speaks, and UTF-8, which the stub does.

#pragma once

#include <cstdint>

constexpr uint32_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr uint32_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr uint32_t SURROGATE_BITS = 10;
constexpr uint32_t FIRST_PAIRED_CODE_POINT = 0x10000;
constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;
constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

constexpr uint32_t UTF8_MAX_LENGTH = 4;
constexpr uint32_t UTF8_TAIL_BITS = 6;
constexpr uint32_t UTF8_TAIL_MASK = (1U << UTF8_TAIL_BITS) - 1;
constexpr uint32_t UTF8_TAIL_MARK = 0x80;

constexpr bool is_high_surrogate(uint32_t unit) {
  return unit >> SURROGATE_BITS == HIGH_SURROGATE_FIRST >> SURROGATE_BITS;
}

constexpr bool is_low_surrogate(uint32_t unit) {
  return unit >> SURROGATE_BITS == LOW_SURROGATE_FIRST >> SURROGATE_BITS;
}

constexpr bool is_surrogate(uint32_t unit) {
  return is_high_surrogate(unit) || is_low_surrogate(unit);
}

constexpr uint32_t utf8_length(uint32_t code_point) {
  if (code_point < 0x80) {
    return 1;
  }
  if (code_point < 0x800) {
    return 2;
  }
  return code_point < FIRST_PAIRED_CODE_POINT ? 3 : 4;
}

/// Takes one character off UTF-16 text; a surrogate without its partner becomes U+FFFD. Reads the
/// unit after a high surrogate.
constexpr uint32_t take_utf16_character(const char16_t*& text) {
  const uint32_t unit = *text++;
  if (is_high_surrogate(unit) && is_low_surrogate(*text)) {
    return FIRST_PAIRED_CODE_POINT + ((unit - HIGH_SURROGATE_FIRST) << SURROGATE_BITS) +
           (*text++ - LOW_SURROGATE_FIRST);
  }
  return is_surrogate(unit) ? REPLACEMENT_CHARACTER : unit;
}
