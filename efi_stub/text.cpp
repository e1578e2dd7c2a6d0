#include "efi_stub/text.h"

#include <cstring>

namespace {

constexpr uint8_t CTYPE_ANY_DIGIT = CTYPE_DIGIT | CTYPE_HEX_LETTER;
constexpr char LOWER_CASE_BIT = 0x20;

consteval std::array<uint8_t, 256> make_ctype_table() {
  struct run {
    uint32_t last;
    uint8_t classes;
  };
  constexpr run runs[] = {
      {0x08, CTYPE_CONTROL},
      {0x0D, CTYPE_CONTROL | CTYPE_SPACE},
      {0x1F, CTYPE_CONTROL},
      {' ', CTYPE_SPACE | CTYPE_SPACE_CHAR},
      {'/', CTYPE_PUNCT},
      {'9', CTYPE_DIGIT},
      {'@', CTYPE_PUNCT},
      {'F', CTYPE_UPPER | CTYPE_HEX_LETTER},
      {'Z', CTYPE_UPPER},
      {'`', CTYPE_PUNCT},
      {'f', CTYPE_LOWER | CTYPE_HEX_LETTER},
      {'z', CTYPE_LOWER},
      {'~', CTYPE_PUNCT},
      {0x7F, CTYPE_CONTROL},
      {0x9F, 0},
      {0xA0, CTYPE_SPACE | CTYPE_SPACE_CHAR},
      {0xBF, CTYPE_PUNCT},
      {0xD6, CTYPE_UPPER},
      {0xD7, CTYPE_PUNCT},
      {0xDE, CTYPE_UPPER},
      {0xF6, CTYPE_LOWER},
      {0xF7, CTYPE_PUNCT},
      {0xFF, CTYPE_LOWER},
  };
  std::array<uint8_t, 256> table{};
  uint32_t byte = 0;
  for (const auto [last, classes] : runs) {
    while (byte <= last) {
      table[byte++] = classes;
    }
  }
  return table;
}

bool has_hex_prefix(const char* text) {
  return text[0] == '0' && (text[1] | LOWER_CASE_BIT) == 'x';
}

uint32_t guess_base(const char* text) {
  if (has_hex_prefix(text) && has_class(text[2], CTYPE_ANY_DIGIT)) {
    return 16;
  }
  return text[0] == '0' ? 8 : 10;
}

uint32_t digit_value(char digit) {
  return has_class(digit, CTYPE_DIGIT) ? digit - '0' : (digit | LOWER_CASE_BIT) - 'a' + 10;
}

}  // namespace

constexpr std::array<uint8_t, 256> ctype_table = make_ctype_table();

char* skip_whitespace(char* text) {
  while (is_blank(*text)) {
    ++text;
  }
  return text;
}

bool has_prefix(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool take_prefix(const char*& text, const char* prefix) {
  if (!has_prefix(text, prefix)) {
    return false;
  }
  text += strlen(prefix);
  return true;
}

const char* next_item(const char* text) {
  while (!at_item_end(text)) {
    ++text;
  }
  return *text == ',' ? text + 1 : text;
}

uint64_t parse_unsigned(const char* text, const char** end_out, uint32_t base) {
  if (base == 0) {
    base = guess_base(text);
  }
  if (base == 16 && has_hex_prefix(text)) {
    text += 2;
  }
  uint64_t value = 0;
  for (; has_class(*text, CTYPE_ANY_DIGIT) && digit_value(*text) < base; ++text) {
    value = value * base + digit_value(*text);
  }
  if (end_out != nullptr) {
    *end_out = text;
  }
  return value;
}
