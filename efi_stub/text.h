// Character classes, and the small tools with which options are read.

#pragma once

#include <array>
#include <cstdint>

constexpr uint8_t CTYPE_UPPER = 0x01;
constexpr uint8_t CTYPE_LOWER = 0x02;
constexpr uint8_t CTYPE_DIGIT = 0x04;
constexpr uint8_t CTYPE_CONTROL = 0x08;
constexpr uint8_t CTYPE_PUNCT = 0x10;
constexpr uint8_t CTYPE_SPACE = 0x20;
constexpr uint8_t CTYPE_HEX_LETTER = 0x40;
constexpr uint8_t CTYPE_SPACE_CHAR = 0x80;

/// The classes of each byte, read as ISO 8859-1. That makes 0xA0 a blank, even within UTF-8.
extern const std::array<uint8_t, 256> ctype_table;

/// Whether `byte` is in any of `classes`.
inline bool has_class(char byte, uint8_t classes) {
  return (ctype_table[static_cast<uint8_t>(byte)] & classes) != 0;
}

inline bool is_blank(char byte) { return has_class(byte, CTYPE_SPACE); }

char* skip_whitespace(char* text);

bool has_prefix(const char* text, const char* prefix);

/// Moves `text` past `prefix` if it begins with it.
bool take_prefix(const char*& text, const char* prefix);

/// Whether an item of a comma-separated list ends here.
inline bool at_item_end(const char* text) { return *text == ',' || *text == '\0'; }

/// The item after the one that `text` points into, or the end of the list.
const char* next_item(const char* text);

/// Reads digits, without sign or blanks, modulo 2^64. Base 0 goes by the prefix, as C does.
/// `end_out`, unless null, receives the first byte that was not used.
uint64_t parse_unsigned(const char* text, const char** end_out, uint32_t base);
