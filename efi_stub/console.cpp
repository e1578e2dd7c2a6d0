#include "efi_stub/console.h"

#include <bit>
#include <cstdarg>
#include <iterator>
#include <memory>

#include "efi_stub/firmware.h"
#include "efi_stub/formatter.h"
#include "efi_stub/unicode.h"

namespace {

constexpr char LEVEL_MARK = '\001';
constexpr char NO_LEVEL_LETTER = 'c';
constexpr int32_t NO_LEVEL = -1;
constexpr uint32_t MESSAGE_BUFFER_SIZE = 256;

// A chunk is written once it holds this many units. Its last character may add one, and the NUL.
constexpr uint32_t CHUNK_FULL = 126;
constexpr uint32_t CHUNK_BUFFER_UNITS = 130;

constexpr uint32_t TIMER_UNITS_PER_MICROSECOND = 10;

/// Takes the level's two bytes, if any, off a format.
int32_t take_level(const char*& format) {
  if (format[0] != LEVEL_MARK) {
    return NO_LEVEL;
  }
  const char letter = format[1];
  const bool has_level = letter >= '0' && letter <= '7';
  if (has_level || letter == NO_LEVEL_LETTER) {
    format += 2;
  }
  return has_level ? letter - '0' : NO_LEVEL;
}

/// Takes one character off UTF-8 text, or one byte if no valid character begins there.
uint32_t take_utf8_character(const char*& text) {
  const auto lead = static_cast<uint8_t>(*text++);
  const auto length = static_cast<uint32_t>(std::countl_one(lead));
  if (length < 2 || length > UTF8_MAX_LENGTH) {
    return lead;
  }
  uint32_t code_point = lead & (0x7FU >> length);
  for (uint32_t i = 0; i < length - 1; ++i) {
    const auto tail = static_cast<uint8_t>(text[i]);
    if ((tail & ~UTF8_TAIL_MASK) != UTF8_TAIL_MARK) {
      return lead;
    }
    code_point = code_point << UTF8_TAIL_BITS | (tail & UTF8_TAIL_MASK);
  }
  if (code_point > LAST_CODE_POINT || is_surrogate(code_point) ||
      utf8_length(code_point) != length) {
    return lead;
  }
  text += length - 1;
  return code_point;
}

EFI_STATUS console_write_ucs2(const char16_t* text) {
  return system_table->ConOut->OutputString(system_table->ConOut, text);
}

struct event_closer {
  void operator()(EFI_EVENT event) const { boot_services().CloseEvent(event); }
};

}  // namespace

int32_t log_threshold = LOG_THRESHOLD_DEFAULT;

void console_write_utf8(const char* text) {
  char16_t chunk[CHUNK_BUFFER_UNITS];
  uint32_t units = 0;
  while (*text != '\0') {
    uint32_t character = take_utf8_character(text);
    if (character == '\n') {
      chunk[units++] = u'\r';
    } else if (character >= FIRST_PAIRED_CODE_POINT) {
      character -= FIRST_PAIRED_CODE_POINT;
      chunk[units++] = static_cast<char16_t>(HIGH_SURROGATE_FIRST + (character >> SURROGATE_BITS));
      character = LOW_SURROGATE_FIRST + character % (1U << SURROGATE_BITS);
    }
    chunk[units++] = static_cast<char16_t>(character);
    if (units >= CHUNK_FULL || *text == '\0') {
      chunk[units] = 0;
      console_write_ucs2(chunk);
      units = 0;
    }
  }
}

int32_t stub_print(const char* format, ...) {
  const char* text = format;
  const int32_t level = take_level(text);
  if (level >= log_threshold) {
    return 0;
  }
  if (level != NO_LEVEL) {
    console_write_utf8("EFI stub: ");
  }
  char message[MESSAGE_BUFFER_SIZE];
  va_list arguments;
  va_start(arguments, format);
  const int32_t length = format_string_va(message, sizeof message, text, arguments);
  va_end(arguments);
  console_write_utf8(message);
  if (static_cast<uint32_t>(length) >= sizeof message) {
    console_write_utf8("[Message truncated]\n");
    return -1;
  }
  return length;
}

EFI_STATUS wait_key_with_timeout(uint32_t microseconds, EFI_INPUT_KEY& key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* keyboard = system_table->ConIn;
  if (keyboard == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_EVENT timer = nullptr;
  if (const EFI_STATUS status =
          boot_services().CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer)) {
    return status;
  }
  const std::unique_ptr<void, event_closer> timer_owner(timer);
  const uint64_t delay = uint64_t{microseconds} * TIMER_UNITS_PER_MICROSECOND;
  if (const EFI_STATUS status = boot_services().SetTimer(timer, TimerRelative, delay)) {
    return status;
  }
  const EFI_EVENT events[] = {keyboard->WaitForKey, timer};
  UINTN signalled = 0;
  if (const EFI_STATUS status =
          boot_services().WaitForEvent(std::size(events), events, &signalled)) {
    return status;
  }
  return signalled == 0 ? keyboard->ReadKeyStroke(keyboard, &key) : EFI_TIMEOUT;
}
