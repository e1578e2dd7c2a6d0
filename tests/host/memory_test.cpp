// Pages, the memory map and the kernel's region.

#include "efi_stub/memory.h"

#include <gmock/gmock.h>

#include "efi_stub/kernel_region.h"
#include "tests/host/support/fake_firmware.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr uint32_t RAM = fake_firmware::RAM;

EFI_MEMORY_DESCRIPTOR region(uint64_t start, uint64_t size, uint64_t attribute = 0,
                             uint32_t type = EfiConventionalMemory) {
  return {type, start, 0, size / EFI_PAGE_SIZE, attribute};
}

TEST(Memory, FirstFitTakesTheFirstRegionThatServes) {
  fake_firmware firmware;
  firmware.regions = {
      region(0x1'0000'0000, 64 * MIB),
      region(0xFFF0'0000, 64 * MIB),  // Crosses 4 GiB too early.
      region(0x9000'0000, 64 * MIB, 0, EfiLoaderData),
      region(0xA000'0000, 64 * MIB, EFI_MEMORY_HOT_PLUGGABLE),
      region(0x8000'0000, 3 * MIB),            // Too small above the minimum.
      region(0xB000'1000, 3 * MIB - 8 * KIB),  // Too small once aligned.
      region(0xC000'0000, 64 * MIB),           // Refused.
      region(0xD000'1000, 3 * MIB - 4 * KIB),
      region(0xE000'0000, 64 * MIB),
  };
  firmware.fail("AllocatePages", EFI_NOT_FOUND, 1);
  uint32_t address = 0;
  EXPECT_EQ(alloc_first_fit_pages(2 * MIB - 1, MIB, address, 0x8010'0001), EFI_SUCCESS);
  EXPECT_EQ(address, 0xD010'0000);
  EXPECT_EQ(firmware.pages.size(), 512);
  EXPECT_EQ(alloc_first_fit_pages(0xFFFF'F001, 0, address, 0), EFI_NOT_FOUND);
  EXPECT_THAT(firmware.loose_pool_blocks(), IsEmpty());
}

TEST(Memory, PagesStayBelowTheirCeiling) {
  fake_firmware firmware;
  uint32_t address = 0;
  EXPECT_EQ(alloc_pages_below(1, address, 0x9000'0000), EFI_SUCCESS);
  EXPECT_EQ(alloc_pages_below(4097, address, 0xFFFF'FFFF), EFI_SUCCESS);
  EXPECT_EQ(alloc_pages_below(0xFFFF'F001, address, 0x9000'0FFF), EFI_OUT_OF_RESOURCES);
  EXPECT_THAT(firmware.page_ceilings, ElementsAre(0x8FFF'FFFF, 0xFFFF'FFFF, 0x9000'0FFF));
  free_pages_sized(4097, address);
  EXPECT_EQ(firmware.pages.size(), 1);
}

TEST(KernelRegion, Keeps32MibAboveAnAlignedBase) {
  const std::tuple<uint32_t, uint32_t, std::string> cases[] = {
      {RAM, RAM, ""},
      {RAM + 0x3000, RAM, ""},
      {RAM + 0x4000, RAM + 2 * MIB,
       "EFI stub: Free memory starts at 0x80004000, setting kernel_base to 0x80200000\n"},
      {0xFDE0'0000, 0xFDE0'0000, ""},  // The block ends at 4 GiB.
  };
  for (const auto& [free_start, base, message] : cases) {
    fake_firmware firmware;
    firmware.regions = {region(free_start, 34 * MIB)};
    uint32_t image = 0;
    uint32_t start = 0;
    uint32_t size = 0;
    ASSERT_EQ(reserve_kernel_region(image, start, size), EFI_SUCCESS);
    EXPECT_EQ(std::tuple(image, start, size), std::tuple(base + 0x8000, base + 0x3000, 32 * MIB));
    EXPECT_TRUE(firmware.holds_pages(start, size));
    EXPECT_EQ(firmware.pages.size(), size / EFI_PAGE_SIZE);
    EXPECT_EQ(firmware.console, message);
  }
}

TEST(KernelRegion, RefusesAKernelThatDoesNotFit) {
  constexpr uint64_t ROOM = 32 * MIB - 0x5000;
  for (const uint64_t size : {ROOM, ROOM + 1, uint64_t{1} << 32}) {
    fake_firmware firmware;
    firmware.kernel_size = size;
    EXPECT_EQ(firmware.boot(), size == ROOM ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES);
    if (size != ROOM) {
      EXPECT_THAT(firmware.console,
                  testing::EndsWith("ERROR: Unable to allocate memory for uncompressed kernel.\n"
                                    "EFI stub: ERROR: Failed to relocate kernel\n"));
      EXPECT_THAT(firmware.calls, testing::Not(testing::Contains("AllocatePages")));
    }
  }
}

}  // namespace
