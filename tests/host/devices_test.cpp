// The display and the PCI bus.

#include <gtest/gtest.h>

#include "efi_stub/stub.h"
#include "tests/host/support/fake_firmware.h"

namespace {

using mode_info = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

constexpr auto RGB = PixelRedGreenBlueReserved8BitPerColor;
constexpr auto BGR = PixelBlueGreenRedReserved8BitPerColor;

/// A PixelBitMask mode has masks that span 16 bits, with a gap.
mode_info mode(uint32_t width, uint32_t height, EFI_GRAPHICS_PIXEL_FORMAT format) {
  return {0, width, height, format, {0xF800, 0x03E0, 0x001F, 0}, width + 8};
}

const std::vector<mode_info> MODES = {
    mode(800, 600, BGR),  mode(1024, 768, PixelBitMask), mode(4096, 4096, PixelBltOnly),
    mode(1024, 768, BGR), mode(1024, 768, RGB),          mode(800, 600, RGB),
};

TEST(Graphics, SetsTheModeAskedFor) {
  struct example {
    std::u16string request;
    uint32_t mode;
    std::string error = {};
    std::string failing_service = {};
  };
  const example cases[] = {
      {u"", 0},
      {u"mode=0", 0, "", "QueryMode"},
      {u"mode=5", 5},
      {u"mode=6", 0, "Requested mode is invalid"},
      {u"mode=2", 0, "Invalid PixelFormat"},
      {u"mode=1", 0, "Couldn't get mode information", "QueryMode"},
      {u"mode=1", 0, "Failed to set requested mode", "SetMode"},
      {u"800x600", 0},
      {u"800x600-rgb", 5},
      {u"1024x768", 1},
      {u"1024x768-16", 1},
      {u"1024x768-32", 3},
      {u"1024x768-15", 0, "Couldn't find requested mode"},
      {u"4096x4096", 0, "Couldn't find requested mode"},
      {u"auto", 3},
      {u"auto", 0, "", "QueryMode"},
  };
  for (const example& e : cases) {
    SCOPED_TRACE(&e - cases);
    fake_firmware firmware;
    const fake_display& display = firmware.add_display(MODES);
    firmware.set_load_options(u"quiet video=efifb:" + e.request);
    firmware.fail(e.failing_service);
    ASSERT_EQ(firmware.boot(), EFI_SUCCESS);
    EXPECT_EQ(display.current.Mode, e.mode);
    EXPECT_EQ(firmware.table<framebuffer_record>(FRAMEBUFFER_TABLE_GUID)->width,
              MODES[e.mode].HorizontalResolution);
    EXPECT_EQ(firmware.console, e.error.empty() ? "" : "EFI stub: ERROR: " + e.error + "\n");
  }
}

TEST(Graphics, DescribesTheFramebuffer) {
  struct example {
    mode_info info;
    uint64_t base;
    uint16_t bits_per_pixel;
    uint16_t line_length;
    bytes colours;
  };
  const example cases[] = {
      {mode(800, 600, RGB), 0xC000'0000, 32, 3232, {8, 0, 8, 8, 8, 16, 8, 24}},
      {mode(0x1'4000, 0x1'0002, BGR), 0x2'0000'1000, 32, 32, {8, 16, 8, 8, 8, 0, 8, 24}},
      {mode(801, 600, PixelBitMask), 0x1000, 15, 1516, {5, 11, 5, 5, 5, 0, 0, 0}},
  };
  for (const example& e : cases) {
    fake_firmware firmware;
    firmware.add_display({e.info}).current.FrameBufferBase = e.base;
    ASSERT_EQ(firmware.boot(), EFI_SUCCESS);
    const auto height = static_cast<uint16_t>(e.info.VerticalResolution);
    const bytes expected =
        bytes(15) + bytes{0x70, 0, 0} + little_endian(e.info.HorizontalResolution, 2) +
        little_endian(height, 2) + little_endian(e.bits_per_pixel, 2) + little_endian(e.base) +
        little_endian(uint64_t{e.line_length} * height) + bytes(4) +
        little_endian(e.line_length, 2) + e.colours + bytes(4) + bytes{1, 0, 0, 0} +
        little_endian(e.base >> 32 != 0 ? 3 : 1) + little_endian(e.base >> 32) + bytes(2);
    EXPECT_EQ(bytes_at(firmware.table(FRAMEBUFFER_TABLE_GUID), 64), expected);
  }
}

TEST(Graphics, PrefersTheConsoleAmongUsableDisplays) {
  const auto chosen_width =
      [](const std::vector<std::pair<EFI_GRAPHICS_PIXEL_FORMAT, bool>>& displays) {
        fake_firmware firmware;
        uint32_t width = 0;
        for (const auto& [format, is_console] : displays) {
          firmware.add_display({mode(++width, 1, format)}, is_console);
        }
        EXPECT_EQ(firmware.boot(), EFI_SUCCESS);
        const auto* record = firmware.table<framebuffer_record>(FRAMEBUFFER_TABLE_GUID);
        return record != nullptr ? int{record->width} : -1;
      };
  EXPECT_EQ(chosen_width({{RGB, false}, {RGB, true}, {RGB, true}}), 2);
  EXPECT_EQ(chosen_width({{PixelBltOnly, true}, {RGB, false}, {RGB, false}}), 2);
  EXPECT_EQ(chosen_width({{PixelBltOnly, true}}), -1);
  EXPECT_EQ(chosen_width({}), -1);
}

TEST(Graphics, ListsTheModesAndWaits) {
  const std::string list =
      "Available graphics modes are 0-4\n"
      "  * = current mode\n"
      "  - = unusable mode\n"
      "Mode   0 * : Resolution 800x600-bgr\n"
      "Mode   1   : Resolution 640x480-16\n"
      "Mode   2  -: Resolution 1x2-blt\n"
      "Mode   3   : Resolution 3x4-rgb\n"
      "Mode   4  -: Resolution 5x6-xxx\n"
      "\nPress any key to continue (or wait 10 seconds)\n";
  enum keyboard { PRESSED, IDLE, ABSENT };
  for (const keyboard state : {PRESSED, IDLE, ABSENT}) {
    fake_firmware firmware;
    firmware.add_display({mode(800, 600, BGR), mode(640, 480, PixelBitMask),
                          mode(1, 2, PixelBltOnly), mode(3, 4, RGB),
                          mode(5, 6, EFI_GRAPHICS_PIXEL_FORMAT{4})});
    firmware.set_load_options(u"quiet video=efifb:list");
    firmware.key_pressed = state == PRESSED;
    if (state == ABSENT) {
      firmware.system->ConIn = nullptr;
    }
    ASSERT_EQ(firmware.boot(), EFI_SUCCESS);
    EXPECT_EQ(
        firmware.console,
        list + (state == ABSENT ? "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n"
                                : ""));
    EXPECT_EQ(firmware.waited_microseconds, state == PRESSED ? 0 : 10'000'000);
  }
}

TEST(Pci, BridgesStopMasteringOnRequest) {
  for (const bool asked : {true, false}) {
    fake_firmware firmware;
    const auto& stubborn_bridge = firmware.add_pci_device(0, 0x0604, 0x0007);
    const auto& idle_bridge = firmware.add_pci_device(0, 0x0604, 0x0003);
    const auto& bridge = firmware.add_pci_device(0, 0x0604, 0x0547);
    const auto& root_device = firmware.add_pci_device(0, 0x0200, 0x0007);
    const auto& vga = firmware.add_pci_device(1, 0x0300, 0x0007);
    const auto& other_display = firmware.add_pci_device(1, 0x0380, 0x0007);
    firmware.fail("PciWrite", EFI_DEVICE_ERROR, 1);
    firmware.set_load_options(asked ? u"quiet efi=disable_early_pci_dma" : u"quiet");
    ASSERT_EQ(firmware.boot(), EFI_SUCCESS);

    EXPECT_EQ(firmware.console,
              asked ? "EFI stub: ERROR: Failed to disable PCI busmastering\n" : "");
    EXPECT_EQ(std::tuple(stubborn_bridge.command, idle_bridge.command, bridge.command,
                         root_device.command),
              std::tuple(7, 3, asked ? 0x0543 : 0x0547, 7));
    EXPECT_EQ(std::tuple(root_device.connected, vga.connected, other_display.connected),
              std::tuple(true, true, !asked));
  }
}

}  // namespace
