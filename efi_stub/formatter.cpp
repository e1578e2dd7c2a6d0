#include "efi_stub/formatter.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "efi_stub/unicode.h"
#include "runtime/address.h"

namespace {

constexpr uint8_t FMT_ZERO_FILL = 0x01;
constexpr uint8_t FMT_SIGNED = 0x02;
constexpr uint8_t FMT_PLUS_SIGN = 0x04;
constexpr uint8_t FMT_BLANK_SIGN = 0x08;
constexpr uint8_t FMT_LEFT_ALIGN = 0x10;
constexpr uint8_t FMT_LOWER_CASE = 0x20;  // Also the bit that makes a letter lower case.
constexpr uint8_t FMT_ALT_FORM = 0x40;
constexpr uint8_t FMT_UTF16_ARG = 0x80;

constexpr char hex_digits_upper[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
constexpr uint32_t MAX_DIGITS = 22;  // 2^64 - 1 in octal.
constexpr int32_t POINTER_DIGITS = 8;

enum class modifier { none, h, hh, l, ll };

struct directive {
  uint8_t flags = 0;
  int32_t width = 0;
  int32_t precision = -1;  // Negative for none.
  modifier size = modifier::none;
  char conversion = '\0';

  [[nodiscard]] bool has(uint8_t flag) const { return (flags & flag) != 0; }
  [[nodiscard]] uint32_t limit() const { return precision < 0 ? INT32_MAX : precision; }
};

/// What a conversion makes, before it is padded to its width.
struct field {
  char prefix[2] = {};  // A sign, or 0x.
  int32_t prefix_length = 0;
  int32_t zeros = 0;
  const void* body = nullptr;  // UTF-16 with FMT_UTF16_ARG.
  int32_t body_length = 0;     // In bytes of output.
};

/// Counts every byte, and stores those that fit.
class output {
 public:
  output(char* buffer, uint32_t size) : buffer_(buffer), size_(size) {}

  void put(char byte) {
    if (count_ < size_) {
      buffer_[count_] = byte;
    }
    ++count_;
  }

  void repeat(char byte, int32_t times) {
    for (; times > 0; --times) {
      put(byte);
    }
  }

  void put_bytes(const char* bytes, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
      put(bytes[i]);
    }
  }

  void put_utf16(const char16_t* text, int32_t length) {
    for (const uint32_t end = count_ + length; count_ != end;) {
      put_character(take_utf16_character(text));
    }
  }

  int32_t finish() {
    if (size_ != 0) {
      buffer_[std::min(count_, size_ - 1)] = '\0';
    }
    return static_cast<int32_t>(count_);
  }

 private:
  void put_character(uint32_t code_point) {
    const uint32_t length = utf8_length(code_point);
    if (length == 1) {
      put(static_cast<char>(code_point));
    } else if (count_ + length >= size_) {
      put('\0');  // End the text here rather than split the character.
      count_ += length - 1;
    } else {
      uint32_t shift = (length - 1) * UTF8_TAIL_BITS;
      put(static_cast<char>(0xFF00 >> length | code_point >> shift));
      while (shift != 0) {
        shift -= UTF8_TAIL_BITS;
        put(static_cast<char>(UTF8_TAIL_MARK | (code_point >> shift & UTF8_TAIL_MASK)));
      }
    }
  }

  char* buffer_;
  uint32_t size_;
  uint32_t count_ = 0;
};

uint8_t flag_for(char character) {
  switch (character) {
    case '0':
      return FMT_ZERO_FILL;
    case '+':
      return FMT_PLUS_SIGN;
    case ' ':
      return FMT_BLANK_SIGN;
    case '-':
      return FMT_LEFT_ALIGN;
    case '#':
      return FMT_ALT_FORM;
    default:
      return 0;
  }
}

/// A width or a precision: digits, or a '*' for the next argument, or nothing for 0.
int32_t format_read_int(const char*& cursor, va_list& arguments) {
  if (*cursor == '*') {
    ++cursor;
    return va_arg(arguments, int);
  }
  uint32_t value = 0;
  for (; *cursor >= '0' && *cursor <= '9'; ++cursor) {
    value = 10 * value + (*cursor - '0');
  }
  return static_cast<int32_t>(value);
}

modifier read_modifier(const char*& cursor) {
  const char letter = *cursor;
  if (letter != 'h' && letter != 'l') {
    return modifier::none;
  }
  if (*++cursor != letter) {
    return letter == 'h' ? modifier::h : modifier::l;
  }
  ++cursor;
  return letter == 'h' ? modifier::hh : modifier::ll;
}

/// Reads from after the '%' up to the conversion character, where it leaves the cursor.
directive read_directive(const char*& cursor, va_list& arguments) {
  directive spec;
  for (; flag_for(*cursor) != 0; ++cursor) {
    spec.flags |= flag_for(*cursor);
  }
  spec.width = format_read_int(cursor, arguments);
  if (spec.width < 0) {
    spec.width = static_cast<int32_t>(0U - spec.width);
    spec.flags |= FMT_LEFT_ALIGN;
  }
  if (*cursor == '.') {
    spec.precision = format_read_int(++cursor, arguments);
  }
  if (spec.has(FMT_LEFT_ALIGN) || spec.precision >= 0) {
    spec.flags &= ~FMT_ZERO_FILL;
  }
  spec.size = read_modifier(cursor);
  spec.conversion = *cursor;
  return spec;
}

void put_field(output& out, const directive& spec, const field& content) {
  const int32_t length = content.prefix_length + content.zeros + content.body_length;
  const int32_t blanks = spec.width > length ? spec.width - length : 0;
  out.repeat(' ', spec.has(FMT_LEFT_ALIGN) ? 0 : blanks);
  out.put_bytes(content.prefix, content.prefix_length);
  out.repeat('0', content.zeros);
  if (spec.has(FMT_UTF16_ARG)) {
    out.put_utf16(static_cast<const char16_t*>(content.body), content.body_length);
  } else {
    out.put_bytes(static_cast<const char*>(content.body), content.body_length);
  }
  out.repeat(' ', spec.has(FMT_LEFT_ALIGN) ? blanks : 0);
}

/// The UTF-8 length of the characters that fit in `limit` bytes. Reads no unit beyond them but the
/// one that ends the walk short of the limit, so a text of exactly that length needs no NUL.
uint32_t measure_utf16(const char16_t* text, uint32_t limit) {
  uint32_t length = 0;
  while (length < limit && *text != 0) {
    if (is_high_surrogate(*text) && limit - length < UTF8_MAX_LENGTH) {
      break;
    }
    const uint32_t needed = utf8_length(take_utf16_character(text));
    if (needed > limit - length) {
      break;
    }
    length += needed;
  }
  return length;
}

void put_string(output& out, directive& spec, const void* text) {
  constexpr uint32_t NULL_TEXT_LENGTH = 6;
  if (text == nullptr) {
    text = spec.limit() >= NULL_TEXT_LENGTH ? "(null)" : "";
  } else if (spec.size == modifier::l) {
    spec.flags |= FMT_UTF16_ARG;
  }
  const uint32_t length = spec.has(FMT_UTF16_ARG)
                              ? measure_utf16(static_cast<const char16_t*>(text), spec.limit())
                              : strnlen(static_cast<const char*>(text), spec.limit());
  put_field(out, spec, {.body = text, .body_length = static_cast<int32_t>(length)});
}

void put_char(output& out, directive& spec, int argument) {
  if (spec.size == modifier::l) {
    const char16_t text[] = {static_cast<char16_t>(argument), 0};
    spec.precision = -1;
    put_string(out, spec, text);
  } else {
    const auto byte = static_cast<char>(argument);
    put_field(out, spec, {.body = &byte, .body_length = 1});
  }
}

/// Writes `value`, below 10000, into the four bytes before `end`.
void emit_four_digits(char* end, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t tenth = value * 0xCCD >> 15;  // Exact below 16389.
    *--end = static_cast<char>('0' + (value - 10 * tenth));
    value = tenth;
  }
}

/// Writes `value` modulo 10000 into the four bytes before `end`, and returns the quotient.
uint32_t emit_low_four_digits(char* end, uint32_t value) {
  const auto quotient = static_cast<uint32_t>(uint64_t{value} * 0x346DC5D7 >> 43);
  emit_four_digits(end, value - 10000 * quotient);
  return quotient;
}

/// Converts from base 65536 to base 10000, which needs no 64-bit division. The factors are the
/// digit groups of 2^16 = 6 5536, 2^32 = 42 9496 7296 and 2^48 = 281 4749 7671 0656.
char* emit_decimal(char* end, uint64_t value) {
  const uint32_t a0 = static_cast<uint16_t>(value);
  const uint32_t a1 = static_cast<uint16_t>(value >> 16);
  const uint32_t a2 = static_cast<uint16_t>(value >> 32);
  const uint32_t a3 = static_cast<uint16_t>(value >> 48);
  uint32_t carry = emit_low_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  carry = emit_low_four_digits(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
  carry = emit_low_four_digits(end - 8, carry + 42 * a2 + 4749 * a3);
  carry = emit_low_four_digits(end - 12, carry + 281 * a3);
  emit_four_digits(end - 16, carry);
  char* first = end - 20;
  while (first != end && *first == '0') {
    ++first;
  }
  return first;
}

/// Writes the digits before `end` and returns the first. The value 0 has none.
char* emit_digits(char* end, uint64_t value, const directive& spec) {
  if (spec.has(FMT_SIGNED) || spec.conversion == 'u') {
    return emit_decimal(end, value);
  }
  const uint32_t bits = spec.conversion == 'o' ? 3 : 4;
  for (; value != 0; value >>= bits) {
    const char digit = hex_digits_upper[value & ((1U << bits) - 1)];
    *--end = static_cast<char>(digit | (spec.flags & FMT_LOWER_CASE));
  }
  return end;
}

/// The next argument, widened to 64 bits as its modifier and its signedness ask.
uint64_t read_number(const directive& spec, va_list& arguments) {
  if (spec.conversion == 'p') {
    return address_of(va_arg(arguments, void*));
  }
  if (spec.size == modifier::ll) {
    return va_arg(arguments, uint64_t);
  }
  const uint32_t unused_bits = spec.size == modifier::hh ? 24 : spec.size == modifier::h ? 16 : 0;
  const uint32_t at_top = va_arg(arguments, uint32_t) << unused_bits;
  if (spec.has(FMT_SIGNED)) {
    return int64_t{static_cast<int32_t>(at_top) >> unused_bits};
  }
  return at_top >> unused_bits;
}

/// Gives a signed number its sign character, if any, and returns its magnitude.
uint64_t take_sign(const directive& spec, uint64_t value, field& number) {
  const bool negative = static_cast<int64_t>(value) < 0;
  if (negative || spec.has(FMT_PLUS_SIGN | FMT_BLANK_SIGN)) {
    number.prefix[0] = negative ? '-' : spec.has(FMT_PLUS_SIGN) ? '+' : ' ';
    number.prefix_length = 1;
  }
  return negative ? 0 - value : value;
}

void apply_alternate_form(const directive& spec, field& number) {
  if (spec.conversion == 'o') {
    number.zeros = std::max<int32_t>(number.zeros, 1);
  } else if (!spec.has(FMT_SIGNED) && spec.conversion != 'u' &&
             number.zeros + number.body_length > 0) {
    number.prefix[0] = '0';
    number.prefix[1] = static_cast<char>('X' | (spec.flags & FMT_LOWER_CASE));
    number.prefix_length = 2;
  }
}

void put_number(output& out, const directive& spec, uint64_t value) {
  field number;
  if (spec.has(FMT_SIGNED)) {
    value = take_sign(spec, value, number);
  }
  char digits[MAX_DIGITS];
  const char* first = emit_digits(std::end(digits), value, spec);
  number.body = first;
  number.body_length = static_cast<int32_t>(std::end(digits) - first);

  const int32_t usual_digits = spec.conversion == 'p' ? POINTER_DIGITS : 1;
  const int32_t least_digits = spec.precision >= 0 ? spec.precision : usual_digits;
  number.zeros = std::max<int32_t>(least_digits - number.body_length, 0);
  if (spec.has(FMT_ALT_FORM)) {
    apply_alternate_form(spec, number);
  }
  if (spec.has(FMT_ZERO_FILL)) {
    number.zeros = std::max(number.zeros, spec.width - number.prefix_length - number.body_length);
  }
  put_field(out, spec, number);
}

/// Returns false for a conversion that is not supported.
bool convert(output& out, directive spec, va_list& arguments) {
  switch (spec.conversion) {
    case 'c':
      put_char(out, spec, va_arg(arguments, int));
      return true;
    case 's':
      put_string(out, spec, va_arg(arguments, const void*));
      return true;
    case 'd':
    case 'i':
      spec.flags |= FMT_SIGNED;
      break;
    case 'x':
    case 'p':
      spec.flags |= FMT_LOWER_CASE;
      break;
    case 'u':
    case 'o':
    case 'X':
      break;
    default:
      return false;
  }
  put_number(out, spec, read_number(spec, arguments));
  return true;
}

}  // namespace

int32_t format_string_va(char* buffer, uint32_t size, const char* format, va_list arguments) {
  output out(buffer, size);
  va_list rest;  // A va_list parameter cannot portably be passed on by reference.
  va_copy(rest, arguments);
  for (; *format != '\0'; ++format) {
    if (*format != '%' || *++format == '%') {
      out.put(*format);
    } else if (!convert(out, read_directive(format, rest), rest)) {
      break;
    }
  }
  va_end(rest);
  return out.finish();
}

int32_t format_string(char* buffer, uint32_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t length = format_string_va(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}
