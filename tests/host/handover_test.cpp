// The handover tree, the exit from boot services and the virtual map.

#include <gmock/gmock.h>

#include "efi_stub/memory.h"
#include "tests/host/support/handed_over.h"

using testing::ElementsAre;
using testing::EndsWith;

namespace {

const std::string GAVE_UP = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";

bytes text(const std::string& value) { return to_bytes(value + '\0'); }

struct Handover : testing::Test, fake_firmware {
  Handover() : fake_firmware(48 * MIB) {
    own_volume.files[u"t"] = {compile_tree("model = \"file\";")};
  }

  void offer_tree() {
    install(EFI_DTB_TABLE_GUID,
            compile_tree("model = \"firmware\"; chosen { bootargs = \"old\"; other = <1>; "
                         "tavik,uefi-mmap-size = \"stale\"; };",
                         "/memreserve/ 0 1; /memreserve/ 2 1; /memreserve/ 4 1;"));
  }

  void expect_boot(const std::string& message) {
    ASSERT_EQ(boot(), EFI_SUCCESS);
    EXPECT_TRUE(tree_is_complete(*this));
    EXPECT_THAT(console, EndsWith(message + "\nEFI stub: Exiting boot services...\n"));
  }

  void expect_failed_exit() {
    EXPECT_EQ(boot(), EFI_LOAD_ERROR);
    EXPECT_THAT(console, EndsWith("ERROR: Exit boot services failed.\n" + GAVE_UP));
  }

  void add_runtime_region(uint64_t start, uint32_t size) {
    regions.push_back({EfiLoaderData, start, 0, size / EFI_PAGE_SIZE, EFI_MEMORY_RUNTIME});
  }

  std::vector<uint64_t> virtual_starts() const {
    auto* map = table<memory_map_record>(MEMORY_MAP_TABLE_GUID);
    std::vector<uint64_t> starts;
    for (uint32_t offset = 0; offset < map->map_size; offset += map->desc_size) {
      starts.push_back(descriptor_at(*map, offset).VirtualStart);
    }
    return starts;
  }
};

TEST_F(Handover, CopiesTheFirmwaresTree) {
  offer_tree();
  expect_boot("Using DTB from configuration table");
  EXPECT_EQ(tree_property(*this, "/", "model"), text("firmware"));
  EXPECT_EQ(tree_property(*this, "/chosen", "bootargs"), text("old"));
  EXPECT_EQ(tree_property(*this, "/chosen", "other"), big_endian(1));
  EXPECT_EQ(fdt_num_mem_rsv(table(EFI_DTB_TABLE_GUID)), 3);
}

TEST_F(Handover, PrefersATreeFromAFile) {
  offer_tree();
  set_load_options(u"dtb=t é");
  expect_boot("Using DTB from command line");
  EXPECT_EQ(tree_property(*this, "/", "model"), text("file"));
  EXPECT_EQ(tree_property(*this, "/chosen", "bootargs"), text("dtb=t é"));
}

TEST_F(Handover, IgnoresTheFileUnlessSecureBootIsKnownToBeOff) {
  offer_tree();
  set_load_options(u"dtb=t");
  fail("GetVariable");
  expect_boot(
      "ERROR: Ignoring DTB from command line.\nEFI stub: Using DTB from configuration table");
  EXPECT_EQ(tree_property(*this, "/", "model"), text("firmware"));
}

TEST_F(Handover, MakesAnEmptyTreeInPlaceOfABadOne) {
  install(EFI_DTB_TABLE_GUID, bytes(64, 0xFF));
  expect_boot(
      "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\nEFI stub: Generating "
      "empty DTB");
  EXPECT_EQ(tree_property(*this, "/", "#address-cells"), big_endian(2));
  EXPECT_EQ(tree_property(*this, "/", "#size-cells"), big_endian(2));
  EXPECT_EQ(tree_property(*this, "/chosen", "bootargs"), std::nullopt);
}

TEST_F(Handover, RefusesABadFile) {
  const bytes good = own_volume.files[u"t"].data;
  const auto tree_of_size = [](uint32_t size) {
    return compile_tree("big = [" + std::string(2 * (size - 88), '0') + "];");
  };
  const bytes chosen = compile_tree("chosen { bootargs; };");
  bytes endless_reservations = good;
  fdt_set_off_mem_rsvmap(endless_reservations.data(), good.size() - 8);
  const std::string unable = "ERROR: Unable to construct new device tree.\n";
  const std::pair<bytes, std::string> cases[] = {
      {bytes(100), "ERROR: Device Tree header not valid!\nEFI stub: " + unable},
      {bytes_at(good.data(), good.size() - 1),
       "ERROR: Truncated device tree! foo!\nEFI stub: " + unable},
      {tree_of_size(2 * MIB + 4), "services...\nEFI stub: " + unable},
      {tree_of_size(2 * MIB - 100), "services...\nEFI stub: " + unable},  // No room for /chosen.
      {with_property_length(chosen, "bootargs", 0xFFFF'FFFF), "services...\nEFI stub: " + unable},
      {with_property_length(good, "model", 0xFFFF'FFF4), "services...\nEFI stub: " + unable},
      {with_structure_moved(good, 2), "services...\nEFI stub: " + unable},
      {endless_reservations, "services...\nEFI stub: " + unable},
  };
  set_load_options(u"dtb=t");
  for (const auto& [file, message] : cases) {
    own_volume.files[u"t"] = {file};
    EXPECT_EQ(boot(), EFI_LOAD_ERROR);
    EXPECT_THAT(std::exchange(console, ""), EndsWith(message + GAVE_UP));
    EXPECT_TRUE(pages.empty());
  }
}

TEST_F(Handover, GivesRuntimeRegionsVirtualAddresses) {
  regions.pop_back();
  add_runtime_region(0x9000'0000, 4 * MIB);
  add_runtime_region(0x9101'0000, 64 * KIB);
  add_runtime_region(0x9200'3000, 4 * KIB);
  add_runtime_region(0x9300'0000, MIB);
  add_runtime_region(0x1'9400'0000, 2 * MIB);
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_THAT(virtual_starts(), ElementsAre(0, 512 * MIB, 516 * MIB, 516 * MIB + 76 * KIB,
                                            516 * MIB + 128 * KIB, 518 * MIB));
  auto* map = table<memory_map_record>(MEMORY_MAP_TABLE_GUID);
  EXPECT_EQ(virtual_map,
            bytes_at(map->descriptors() + DESCRIPTOR_SIZE, map->map_size - DESCRIPTOR_SIZE));
  EXPECT_EQ(pool_type(map), EfiACPIReclaimMemory);
}

TEST_F(Handover, MarksTheRegionsWhenTheFirmwareRefusesTheMap) {
  fail("SetVirtualAddressMap");
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_THAT(virtual_starts(), ElementsAre(0, UINT64_MAX));
}

TEST_F(Handover, KeepsPhysicalAddressesWhenTheFirmwareCannotMove) {
  install(EFI_RT_PROPERTIES_TABLE_GUID, little_endian(0x0008'0001) + little_endian(0x3F7F));
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_THAT(virtual_starts(), ElementsAre(0, 0x9000'3000));
  EXPECT_EQ(virtual_map, std::nullopt);
}

TEST_F(Handover, TriesTheExitAgainWithAMapThatGrew) {
  stale_exits = 1;
  on_stale_exit = [&] { regions.insert(regions.begin(), 32, {EfiLoaderData, 0, 0, 1, 0}); };
  ASSERT_EQ(boot(), EFI_SUCCESS);
  EXPECT_TRUE(tree_is_complete(*this));
  EXPECT_EQ(virtual_starts().back(), 512 * MIB + 0x3000);
  EXPECT_EQ(virtual_map.value().size(), DESCRIPTOR_SIZE);
}

TEST_F(Handover, GivesUpAfterTheSecondTry) {
  stale_exits = 2;
  expect_failed_exit();
  EXPECT_NE(table(MEMORY_MAP_TABLE_GUID), nullptr);
}

TEST_F(Handover, FailsWhenTheRuntimeRegionsOutgrowTheirMap) {
  stale_exits = 1;
  on_stale_exit = [&] { regions.insert(regions.end(), 2, EFI_MEMORY_DESCRIPTOR(regions.back())); };
  expect_failed_exit();
}

}  // namespace
