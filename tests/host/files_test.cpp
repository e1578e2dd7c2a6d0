// Files named in the load options, and the initial RAM disk.

#include <gmock/gmock.h>

#include "efi_stub/initrd.h"
#include "efi_stub/option_files.h"
#include "runtime/address.h"
#include "tests/host/support/fake_firmware.h"

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

bytes file_node(std::u16string_view path) {
  return bytes{4, 4} + little_endian(4 + 2 * path.size(), 2) +
         bytes_at(path.data(), 2 * path.size());
}

struct firmware_with_files : fake_firmware {
  firmware_with_files() {
    own_volume.files = {
        {u"a", {to_bytes("A")}},
        {u"dir\\b", {bytes(4095, 'B')}},
        {u"a\t\"x\"", {to_bytes("T")}},
        {std::u16string(255, u'n'), {to_bytes("N")}},
        {u"empty", {}},
        {u"short", {to_bytes("S"), 2}},
        {u"4GiB", {to_bytes("G"), 0x1'0000'0001}},
        {u"almost4GiB", {{}, 0xFFFF'FFFF}},
        {u"dir", fake_directory(2 * sizeof(EFI_FILE_INFO))},
        {u"dir0", fake_directory(0)},
        {u"dir4GiB", fake_directory(0x1'0000'0000)},
    };
    other_volume.files = {{u"\\a", {to_bytes("other")}},
                          {std::u16string(255, u'n'), {to_bytes("long")}}};
    const bytes end = {0x7F, 0xFF, 4, 0};
    add_device_path_parser();
    device_paths = {
        {u"a", file_node(u"a\0"s) + end},
        {u"Disk/a", other_volume_node() + file_node(u"\\a\0"s) + end},
        {u"Disk/unterminated", other_volume_node() + file_node(u"\\a") + end},
        {u"Disk/long", other_volume_node() + file_node(std::u16string(300, u'n')) + end},
        {u"Disk", other_volume_node() + end},
        {u"Disk/stunted", other_volume_node() + bytes{4, 4, 3, 0} + end},
    };
  }

  EFI_STATUS load(const std::u16string& options, uint32_t soft_limit = UINT32_MAX) {
    set_load_options(options);
    return load_option_files(loaded_image, u"dtb=", soft_limit, UINT32_MAX, &address, &size);
  }

  uint32_t address = 1;
  uint32_t size = 1;
};

TEST(OptionFiles, AreFoundAndJoined) {
  const std::string b(4095, 'B');
  const std::pair<std::u16string, std::string> cases[] = {
      {u"quiet dtb=", ""},
      {u"dtb=empty dtb=empty", ""},
      {u"xdtb=a", "A"},
      {u"dtb=a dtb=/\\dir/b\ndtb=empty\0dtb=a"s, "A" + b + "A"},
      {u"dtb=a\t\"x\"", "T"},
      {u"dtb=" + std::u16string(300, u'n') + u"dtb=a", "NA"},
      {u"dtb=Disk/a dtb=Disk/unterminated dtb=Disk/long", "otherotherlong"},
  };
  for (const auto& [options, content] : cases) {
    firmware_with_files firmware;
    EXPECT_EQ(firmware.load(options), content.empty() ? EFI_NOT_READY : EFI_SUCCESS);
    EXPECT_EQ(bytes_at(pointer_at(firmware.address), firmware.size), to_bytes(content));
    EXPECT_EQ(firmware.pages.size(), (content.size() + 4095) / 4096);
    EXPECT_EQ(firmware.page_ceilings.size(), firmware.pages.size());  // Moved only for a new page.
    EXPECT_THAT(firmware.loose_pool_blocks(), IsEmpty());
    EXPECT_EQ(firmware.console, "");
  }
}

TEST(OptionFiles, FailWithoutLeavingAnything) {
  struct example {
    std::u16string second_file;
    EFI_STATUS status;
    std::string message;
    std::string failing_service = {};
  };
  const example cases[] = {
      {u"no/file", EFI_NOT_FOUND, "ERROR: Failed to open file: no\\file"},
      {u"Disk", EFI_LOAD_ERROR, "WARNING: Unexpected device path node type: (7f, ff)"},
      {u"Disk/stunted", EFI_LOAD_ERROR, "WARNING: Unexpected device path node type: (4, 4)"},
      {u"short", EFI_LOAD_ERROR, "ERROR: Failed to read file"},
      {u"dir", EFI_LOAD_ERROR, "ERROR: Failed to read file"},
      {u"dir0", EFI_LOAD_ERROR, "ERROR: Failed to read file"},
      {u"dir4GiB", EFI_LOAD_ERROR, "ERROR: Failed to read file"},
      {u"4GiB", EFI_OUT_OF_RESOURCES, "ERROR: Failed to allocate memory for files"},
      {u"almost4GiB", EFI_OUT_OF_RESOURCES, "ERROR: Failed to allocate memory for files"},
      {u"a", EFI_DEVICE_ERROR, "ERROR: Failed to handle fs_proto", "HandleProtocol"},
      {u"Disk/a", EFI_DEVICE_ERROR, "ERROR: Failed to open volume", "OpenVolume"},
      {u"a", EFI_DEVICE_ERROR, "ERROR: Failed to get file info", "GetInfo"},
      {u"a", EFI_DEVICE_ERROR, "ERROR: Failed to read file", "Read"},
  };
  for (const auto& [second_file, status, message, failing_service] : cases) {
    firmware_with_files firmware;
    firmware.fail(failing_service, EFI_DEVICE_ERROR, 2);
    EXPECT_EQ(firmware.load(u"dtb=a dtb=" + second_file), status) << message;
    EXPECT_EQ(firmware.console, "EFI stub: " + message + "\n");
    EXPECT_EQ(std::pair(firmware.address, firmware.size), std::pair(1U, 1U));
    EXPECT_THAT(firmware.pages, IsEmpty());
    EXPECT_THAT(firmware.loose_pool_blocks(), IsEmpty());
  }
}

TEST(OptionFiles, TryTheSoftLimitFirst) {
  firmware_with_files firmware;
  EXPECT_EQ(firmware.load(u"dtb=a", 0xFFF), EFI_SUCCESS);
  EXPECT_THAT(firmware.page_ceilings, ElementsAre(0xFFF, UINT32_MAX));
}

struct Initrd : testing::Test, firmware_with_files {
  Initrd() {
    add_tpm();
    set_load_options(u"initrd=a initrd=a");
  }

  EFI_STATUS load_initrd() {
    return load_initrd_image(&loaded_image, UINT32_MAX, UINT32_MAX, nullptr);
  }

  std::optional<bytes> published() const {
    const auto* record = table<initrd_record>(TAVIK_EFI_INITRD_MEDIA_GUID);
    return record != nullptr ? std::optional(bytes_at(pointer_at(record->base), record->size))
                             : std::nullopt;
  }
};

TEST_F(Initrd, ComesFromTheProviderAndIsMeasured) {
  offer_initrd({to_bytes("disk"), 5000});
  EXPECT_EQ(load_initrd(), EFI_SUCCESS);
  EXPECT_EQ(published(), to_bytes("disk"));
  EXPECT_EQ(measurements.at(0).data, to_bytes("disk"));
  EXPECT_EQ(console,
            "EFI stub: Loaded initrd from TAVIK_EFI_INITRD_MEDIA_GUID device path\n"
            "EFI stub: Measured initrd data into PCR 9\n");
}

TEST_F(Initrd, ComesFromFilesWithoutAProvider) {
  EXPECT_EQ(load_initrd(), EFI_SUCCESS);
  EXPECT_EQ(published(), to_bytes("AA"));
  EXPECT_THAT(measurements, IsEmpty());
  EXPECT_EQ(console, "EFI stub: Loaded initrd from command line option\n");
}

TEST_F(Initrd, MayBeAbsent) {
  fail("HandleProtocol", EFI_UNSUPPORTED);
  EXPECT_EQ(load_initrd(), EFI_SUCCESS);
  set_load_options(u"quiet");
  EXPECT_EQ(load_initrd(), EFI_SUCCESS);
  offer_initrd({to_bytes("disk")});
  stub_options.noinitrd = true;
  EXPECT_EQ(load_initrd(), EFI_SUCCESS);
  EXPECT_EQ(published(), std::nullopt);
}

TEST_F(Initrd, FailsRatherThanFallBackOnceThereIsAProvider) {
  offer_initrd({to_bytes("disk"), 5000});  // Two pages are allocated, though one would do.
  const std::tuple<const char*, int, EFI_STATUS, const char*> cases[] = {
      {"LoadFile", 1, EFI_LOAD_ERROR, "80000001"},
      {"LoadFile", 2, EFI_LOAD_ERROR, "80000001"},
      {"AllocatePages", 1, EFI_NOT_FOUND, "8000000e"},
      {"InstallConfigurationTable", 1, EFI_NOT_FOUND, "8000000e"},
  };
  for (const auto& [service, nth, status, shown] : cases) {
    fail(service, EFI_NOT_FOUND, nth);
    EXPECT_EQ(load_initrd(), status) << service;
    EXPECT_THAT(std::exchange(console, ""),
                testing::EndsWith("ERROR: Failed to load initrd: 0x"s + shown + "\n"));
    EXPECT_EQ(published(), std::nullopt);
    EXPECT_THAT(pages, IsEmpty());
    EXPECT_THAT(loose_pool_blocks(), IsEmpty());
  }
}

}  // namespace
