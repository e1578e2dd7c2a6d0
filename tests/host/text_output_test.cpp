// The formatter and the console.

#include <gtest/gtest.h>

#include "efi_stub/console.h"
#include "efi_stub/formatter.h"
#include "runtime/address.h"
#include "tests/host/support/fake_firmware.h"

using namespace std::string_literals;

namespace {

// The string is built from the returned length, not up to the first NUL, so that a NUL printed by
// %c stays visible. The length is that of the uncut text, so a pattern must produce fewer than 100
// bytes or the check reads past the buffer.
template <typename... Arguments>
std::string format(const char* pattern, Arguments... arguments) {
  char buffer[100];
  const int32_t length = format_string(buffer, sizeof buffer, pattern, arguments...);
  EXPECT_EQ(buffer[length], '\0');
  return {buffer, static_cast<size_t>(length)};
}

TEST(Formatter, FormatsNumbersAsTheCLibraryDoes) {
  const auto expect_same = [](const std::string& pattern, auto value) {
    char expected[100];
    snprintf(expected, sizeof expected, pattern.c_str(), value);
    ASSERT_EQ(format(pattern.c_str(), value), expected) << pattern;
  };
  for (const char* flags : {"", "0", "-", "-0", "+", " ", "+ 0", "#", "#0", "#-"}) {
    for (const char* field : {"", "1", "9", "25", ".", ".3", "9.3", "3.9"}) {
      // The s suffix matters: looping over a plain literal would also visit its terminating NUL.
      for (const char conversion : "diuoxX"s) {
        const std::string start = "%"s + flags + field;
        for (const int64_t value : {1L, -7L, 8L, 511L, 98304L, 9999'9999L, 1L << 32,
                                    1234567890123456789L, INT64_MIN, -1L}) {
          for (const char* size : {"", "h", "hh"}) {
            // Setting the low bit keeps the argument nonzero even after h or hh narrows it: 98304
            // would be 0 as a char, and 1L << 32 is already 0 as an int. Zero is left to the next
            // test, since there `%#x` gives 0x0 where the C library gives 0.
            expect_same(start + size + conversion, static_cast<int>(value) | 1);
          }
          expect_same(start + "ll" + conversion, value);
        }
      }
    }
  }
}

TEST(Formatter, FollowsItsOwnRulesForTheRest) {
  // Typed, so that the formatter receives a real pointer argument. A precision too short for the
  // whole "(null)" prints nothing.
  const char16_t* none = nullptr;
  // For %ls the precision counts UTF-8 bytes and never splits a character: "hé€" takes 1 + 2 + 3,
  // so both 3 and 5 give "hé". A lone surrogate becomes U+FFFD, which needs 3 bytes. An
  // unsupported conversion ends the output there, dropping even the plain text after it.
  const std::pair<std::string, std::string> cases[] = {
      {format("%u|%.0u|%5.0d|%#x|%#.0x|%#o|%#.0o|%#08x", 0, 0, 0, 0, 0, 0, 0, 0),
       "0||     |0x0||0|0|0x000000"},
      {format("%lu %lx %d", UINT32_MAX, 0x80000009, 5), "4294967295 80000009 5"},
      {format("%p %#p %010p", pointer_at(0x12AB), pointer_at(0x12AB), pointer_at(0x12AB)),
       "000012ab 0x000012ab 00000012ab"},
      {format("%*d|%*d|%.*d|%0*.*d", 3, 1, -3, 2, -1, 0, 3, -1, 4), "  1|2  |0|004"},
      {format("%4s|%-4s|%.1s|%04s|%lls", "ab", "ab", "ab", "ab", "ab"), "  ab|ab  |a|  ab|ab"},
      {format("%s|%.5s|%.6ls", none, none, none), "(null)||(null)"},
      {format("%c%3c%-2c%.0c%c", 322, 'a', 'b', 'c', 0), "B  ab c\0"s},
      {format("%3lc%.1lc%lc", 0xE9, 0x20AC, 0), " é€"},
      {format("%ls|%5ls", u"hé€😀", u"€"), "hé€😀|  €"},
      {format("%.3ls|%.5ls|%.6ls|%.3ls|%.4ls", u"hé€", u"hé€", u"hé€", u"😀", u"😀"), "hé|hé|hé€||😀"},
      {format("%ls|%ls|%.3ls|%.4ls", u"\xD800z", u"\xDC00z", u"\xD800", u"\xD800"),
       "\uFFFDz|\uFFFDz||\uFFFD"},
      {format("100%% %f after"), "100% "},
      {format("a%zu", 1), "a"},
      {format("a%5%b"), "a"},
      {format("a%"), "a"},
  };
  for (const auto& [actual, expected] : cases) {
    EXPECT_EQ(actual, expected);
  }
}

TEST(Formatter, CutsToTheBufferWithoutSplittingACharacter) {
  // The size of each entry, 0 to 6, is also the buffer's size, and '?' marks a byte left
  // untouched. The full text needs 5 bytes and a NUL. With a size of 5 the € does not fit, so a
  // NUL goes at the cut and another in the last byte.
  const std::string expected[] = {"", "\0"s, "a\0"s, "ab\0"s, "ab\0\0"s, "ab\0?\0"s, "ab€\0"s};
  for (const std::string& stored : expected) {
    std::vector<char> buffer(stored.size(), '?');
    EXPECT_EQ(format_string(buffer.data(), buffer.size(), "%ls", u"ab€"), 5);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), stored);
  }
}

TEST(Console, ShowsMessagesByTheirLevel) {
  // A message shows when its level is below the threshold, so level 0 is hidden at 0. Text without
  // a level always shows, and without the "EFI stub: " prefix. An unknown or incomplete level
  // marker is printed as it stands.
  const std::tuple<int32_t, const char*, std::string> cases[] = {
      {7, LOG_INFO "n=%d\n", "EFI stub: n=5\n"},
      {7, LOG_DEBUG "x", ""},
      {10, LOG_DEBUG "x", "EFI stub: x"},
      {4, LOG_WARNING "x", ""},
      {4, LOG_ERROR "x", "EFI stub: x"},
      {0, "\0010x", ""},
      {0, "x", "x"},
      {4, "\001cx", "x"},
      {4, "\0019x", "\0019x"},
      {4, "\001", "\001"},
  };
  for (const auto& [threshold, message, shown] : cases) {
    const fake_firmware firmware;
    // Set after the firmware is made, because its constructor resets the stub's globals.
    log_threshold = threshold;
    stub_print(message, 5);
    EXPECT_EQ(firmware.console, shown);
  }
}

TEST(Console, CutsLongMessages) {
  fake_firmware firmware;
  const std::string longest(255, 'a');
  EXPECT_EQ(stub_print("%s", longest.c_str()), 255);
  // At 256 characters the message no longer fits: the first 255 are still printed, followed by the
  // notice, and the result is -1.
  EXPECT_EQ(stub_print("%sb", longest.c_str()), -1);
  EXPECT_EQ(firmware.console, longest + longest + "[Message truncated]\n");
}

TEST(Console, WritesUtf16InChunks) {
  const auto a = [](size_t count) { return std::u16string(count, u'a'); };
  // A chunk is sent once it holds 126 units, but may reach 127, because a CR LF or a surrogate
  // pair added at 125 stays whole. Each byte of malformed UTF-8, be it overlong, a surrogate, out
  // of range or cut short, becomes the unit of the same value.
  const std::pair<std::string, std::vector<std::u16string>> cases[] = {
      {"", {}},
      {"a\n\r\té€😀", {u"a\r\n\r\té€😀"}},
      {"\xC0\xAF \xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF8\x88\x80\x80\x80 \x80 \xE2\x82",
       {u"\xC0\xAF \xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF8\x88\x80\x80\x80 \x80 \xE2\x82"}},
      {std::string(300, 'a'), {a(126), a(126), a(48)}},
      {std::string(125, 'a') + "\nb", {a(125) + u"\r\n", u"b"}},
      {std::string(125, 'a') + "😀b", {a(125) + u"😀", u"b"}},
  };
  for (const auto& [text, chunks] : cases) {
    const fake_firmware firmware;
    console_write_utf8(text.c_str());
    EXPECT_EQ(firmware.console_chunks, chunks) << text;
  }
}

}  // namespace
