// From the firmware's load options to the command line, and from there to the stub's options.

#include "efi_stub/options.h"

#include <gtest/gtest.h>

#include "efi_stub/console.h"
#include "efi_stub/graphics_option.h"
#include "efi_stub/load_options.h"
#include "efi_stub/stub.h"
#include "efi_stub/text.h"
#include "tests/host/support/fake_firmware.h"

using namespace std::string_literals;

namespace {

TEST(LoadOptions, BecomeOneLineOfUtf8) {
  const auto a = [](size_t count) { return std::u16string(count, u'a'); };
  const auto line = [](size_t count) { return std::string(count, 'a'); };
  struct example {
    std::u16string options;
    std::string line;
    bool cut = false;
  };
  const example cases[] = {
      {u"", ""},
      {u"abc\0def"s, "abc"},
      {u"abc\r\nx", "abc\r"},
      {u"é€😀 \xDC00 \xD800z", "é€😀 \uFFFD \uFFFDz"},
      {u"a\xD800", "a"},
      {u"a\xD800\xD800", "a"},
      {a(1023), line(1023)},
      {a(1024), "", true},
      {a(1023) + u" ", line(1023), true},
      {a(600) + u"\t" + a(500), line(600), true},
      {a(5) + u" \"" + a(600) + u" " + a(500), line(5), true},
      {a(5) + u" " + a(600) + u"\u00A0\u0120" + a(500), line(5), true},
      {a(5) + u" " + a(1016) + u"é", line(5), true},
  };
  for (const auto& [options, expected, cut] : cases) {
    fake_firmware firmware;
    firmware.set_load_options(options);
    int32_t size = 0;
    EXPECT_EQ(load_options_to_utf8(firmware.loaded_image, size), expected);
    EXPECT_EQ(size, firmware.loose_pool_blocks().at(0).size());
    const std::string complaint = "EFI stub: ERROR: Command line is too long: truncated to " +
                                  std::to_string(expected.size()) + " bytes\n";
    EXPECT_EQ(firmware.console, cut ? complaint : "");
  }
}

TEST(Options, AreCutIntoTokens) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\t\r\v\f b=c=d e= ", "<a><b|c=d><e|>"},
      {"=x ==y", "<=x><=|y>"},
      {R"(a="b c" "d=e f" g)", "<a|b c><d|e f><g>"},
      {R"("a b"=c ab" x")", R"(<a b"|c><ab" x">)"},
      {R"("" a="" b=")", "<><a|><b|>"},
      {"\"", "<>"},
      {"càb", "<c\xC3><b>"},  // The second byte of that letter is 0xA0, a blank.
  };
  for (auto [line, expected] : cases) {
    std::string tokens;
    for (char *next = line.data(), *param = nullptr, *value = nullptr; *next != '\0';) {
      next = take_option_token(next, param, value);
      tokens += "<"s + param + (value != nullptr ? "|"s + value : "") + ">";
    }
    EXPECT_EQ(tokens, expected);
  }
}

std::string options_after(const std::string& line) {
  const fake_firmware firmware;
  EXPECT_EQ(parse_stub_options(line.c_str()), EFI_SUCCESS);
  EXPECT_TRUE(firmware.loose_pool_blocks().empty());
  return std::to_string(log_threshold) + (stub_options.noinitrd ? " noinitrd" : "") +
         (stub_options.nochunk ? " nochunk" : "") + (stub_options.novamap ? " novamap" : "") +
         (stub_options.disable_early_pci_dma ? " nodma" : "") +
         (graphics_option.kind != GRAPHICS_KEEP ? " video" : "");
}

TEST(Options, SetTheFlags) {
  const std::pair<std::string, std::string> cases[] = {
      {"  root=/dev/x nokaslr quietly EFI=novamap efi video efi=novamapx,xdebug", "7"},
      {"efi=debug quiet=no noinitrd=0", "4 noinitrd"},
      {"quiet efi=,debug", "10"},
      {"efi=novamap efi=nochunk", "7 nochunk novamap"},
      {"efi=nochunk efi=disable_early_pci_dma efi=", "7 nodma"},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", "7"},
      {"efi=\"novamap,debug\"", "10 novamap"},
      {"quiet -- noinitrd", "4"},
      {"--=1 noinitrd", "7 noinitrd"},
      {"video=efifb:auto", "7 video"},
      {"video=efifb video=vesafb:auto", "7"},
      {std::string(1018, ' ') + "quietly", "4"},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(options_after(line), expected) << line;
  }
}

TEST(Options, ParseNumbers) {
  const std::tuple<const char*, uint32_t, uint64_t, std::string> cases[] = {
      {"0X1fz", 0, 31, "z"}, {"0xg", 0, 0, "xg"},
      {"0178", 0, 15, "8"},  {"-5", 0, 0, "-5"},
      {"19a", 0, 19, "a"},   {"010", 10, 10, ""},
      {"0xg", 16, 0, "g"},   {"18446744073709551617", 0, 1, ""},
  };
  for (const auto& [text, base, value, rest] : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_unsigned(text, &end, base), value) << text;
    EXPECT_EQ(end, rest) << text;
  }
}

std::string graphics_request_after(const char* items) {
  graphics_option = {};
  parse_gfx_option(items);
  const graphics_request& request = graphics_option;
  const std::string kinds[] = {
      "keep", "mode " + std::to_string(request.mode_number),
      testing::PrintToString(
          std::tuple{request.width, request.height, request.pixel_format, int{request.depth}}),
      "auto", "list"};
  return kinds[request.kind];
}

TEST(Options, AskForAGraphicsMode) {
  const std::pair<const char*, std::string> cases[] = {
      {"mode=", "mode 0"},
      {"mode=0x10", "mode 16"},
      {"mode=010,mode=7x,mode=0x", "mode 8"},
      {"0800x600", "(800, 600, -1, 0)"},
      {"1024x768-rgb", "(1024, 768, 0, 0)"},
      {"1x1-8,1024x768-bgr,2x2-", "(1024, 768, 1, 0)"},
      {"1x1-rgb,1024x768-264", "(1024, 768, -1, 8)"},
      {"1024X768,1024x768-RGB,1024x768-rgb32,x768,1024x,autox, auto,lists", "keep"},
      {",,list,", "list"},
      {"mode=3,auto", "auto"},
  };
  for (const auto& [items, expected] : cases) {
    EXPECT_EQ(graphics_request_after(items), expected) << items;
  }
}

}  // namespace
