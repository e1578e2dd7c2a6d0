// The stub as a whole.

#include <gmock/gmock.h>

#include "runtime/address.h"
#include "tests/host/support/handed_over.h"
#include "tests/host/support/tpm_events.h"

using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

constexpr char16_t EVERY_OPTION[] = u"efi=debug,disable_early_pci_dma video=efifb:list dtb=Disk/t";

struct firmware_with_everything : fake_firmware {
  explicit firmware_with_everything(bool initrd_from_files) {
    static const bytes tree = compile_tree("model = \"file\";", "/memreserve/ 0 1;");
    set_load_options(EVERY_OPTION + std::u16string(initrd_from_files
                                                       ? u" video=efifb:auto initrd=a initrd=a"
                                                       : u""));
    add_device_path_parser();
    device_paths[u"Disk/t"] =
        other_volume_node() + bytes{4, 4, 8, 0, 't', 0, 0, 0, 0x7F, 0xFF, 4, 0};
    other_volume.files[u"t"] = {tree};
    own_volume.files[u"a"] = {bytes(2500, 'I')};
    if (!initrd_from_files) {
      offer_initrd({bytes(5000, 'I')});
    }
    add_rng();
    secrets.insert(secrets.end(), {bytes(8, 'V'), bytes(8, 'P')});
    variables = {{u"RandomSeed", {RANDOM_SEED_TABLE_GUID, bytes(16, 'V')}},
                 {u"SecureBoot", {EFI_GLOBAL_VARIABLE, {0}}}};
    install(RANDOM_SEED_TABLE_GUID, little_endian(16) + bytes(16, 'P'));
    add_tpm();
    set_event_log(2, tpm_spec_id_event(SHA1_AND_SHA256), tpm_event2(SHA1_AND_SHA256, {1}));
    add_display({{0, 640, 480, {}, {}, 640}, {0, 800, 600, {}, {}, 800}});
    key_pressed = true;
    add_pci_device(0, 0x0604, 7);
    add_pci_device(1, 0x0200, 7);
    stale_exits = 1;
  }

  /// Checks what a published RAM disk holds, and returns its number of pages.
  [[nodiscard]] size_t checked_initrd_pages() const {
    const auto* initrd = table<initrd_record>(TAVIK_EFI_INITRD_MEDIA_GUID);
    if (initrd != nullptr) {
      EXPECT_EQ(bytes_at(pointer_at(initrd->base), initrd->size), bytes(5000, 'I'));
    }
    return initrd != nullptr ? 2 : 0;
  }

  void expect_sound_handover() const {
    EXPECT_TRUE(tree_is_complete(*this));
    EXPECT_TRUE(holds_pages(handed_back->destination - 0x5000, 32 * MIB));
    const size_t file_pages = tree_property(*this, "/", "model") ? 1 : 0;
    EXPECT_EQ(pages.size(), 34 * MIB / EFI_PAGE_SIZE + file_pages + checked_initrd_pages());
    EXPECT_EQ(loose_pool_blocks().size(), 2);  // The command line and the runtime map.
    EXPECT_EQ(table<processor_state_record>(PROCESSOR_STATE_TABLE_GUID)->final_sctlr, sctlr);
    if (const auto* framebuffer = table<framebuffer_record>(FRAMEBUFFER_TABLE_GUID)) {
      EXPECT_EQ(uint32_t{framebuffer->flags}, FB_FLAG_FILLED);
    }
  }

  void expect_tidy_failure() const {
    EXPECT_THAT(console, HasSubstr("ERROR: "));
    EXPECT_EQ(pages.size(), checked_initrd_pages());
    const bool parsed = console.find("Booting") != std::string::npos;
    EXPECT_EQ(loose_pool_blocks().size(), parsed ? 1 : 0);  // The command line.
    EXPECT_EQ(table(FRAMEBUFFER_TABLE_GUID), nullptr);
    const bool tried_exit = std::ranges::count(calls, "ExitBootServices") > 0;
    EXPECT_EQ(table(MEMORY_MAP_TABLE_GUID) != nullptr, tried_exit);
  }
};

TEST(BootSequence, PublishesEverything) {
  firmware_with_everything firmware(true);
  ASSERT_EQ(firmware.boot(), EFI_SUCCESS);
  firmware.expect_sound_handover();
  EXPECT_EQ(firmware.console,
            "EFI stub: Booting Tavik Kernel...\n"
            "EFI stub: DEBUG: image addr == 0x80008000, reserve_addr == 0x80003000\n"
            "EFI stub: Entering in SVC mode with MMU enabled\n"
            "EFI stub: Loaded initrd from command line option\n"
            "EFI stub: Using DTB from command line\n"
            "EFI stub: Exiting boot services...\n");
  EXPECT_EQ(bytes_at(firmware.table(MEMRESERVE_TABLE_GUID), 16), bytes(16));
  for (const EFI_GUID& guid :
       {MEMRESERVE_TABLE_GUID, PROCESSOR_STATE_TABLE_GUID, TAVIK_EFI_INITRD_MEDIA_GUID}) {
    EXPECT_EQ(firmware.pool_type(firmware.table(guid)), EfiLoaderData);
  }
  for (const EFI_GUID& guid : {MEMORY_MAP_TABLE_GUID, FRAMEBUFFER_TABLE_GUID,
                               RANDOM_SEED_TABLE_GUID, TPM_EVENT_LOG_TABLE_GUID}) {
    EXPECT_EQ(firmware.pool_type(firmware.table(guid)), EfiACPIReclaimMemory);
  }
}

/// Returns the number of firmware calls made.
size_t boot_with_failing_call(bool initrd_from_files, size_t call, EFI_STATUS status,
                              std::string& all_output) {
  firmware_with_everything firmware(initrd_from_files);
  firmware.failing_call = {call, status};
  const bool booted = firmware.boot() == EFI_SUCCESS;
  SCOPED_TRACE("call " + std::to_string(call) + " failed:\n" + firmware.console);
  booted ? firmware.expect_sound_handover() : firmware.expect_tidy_failure();
  all_output += firmware.console;
  return firmware.calls.size();
}

TEST(BootSequence, SurvivesTheFailureOfAnyOneCall) {
  std::string output;
  for (const bool initrd_from_files : {false, true}) {
    for (const EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_UNSUPPORTED}) {
      for (size_t call = 0;
           boot_with_failing_call(initrd_from_files, call, status, output) > call;) {
        ++call;
      }
    }
  }
  for (const std::string message :
       {"Failed to get loaded image protocol", "getting command line via LOADED_IMAGE_PROTOCOL",
        "Failed to parse options", "allocate_pool() failed", "install_configuration_table() failed",
        "Failed to allocate memreserve entry!", "Failed to install memreserve config table!",
        "Unable to retrieve UEFI memory map.", "Failed to load device tree!",
        "Unable to allocate memory for new device tree.", "Failed to locate PCI I/O handles'",
        "Failed to allocate memory for 'pci_handle'"}) {
    EXPECT_NE(output.find("EFI stub: ERROR: " + message + "\n"), std::string::npos) << message;
  }
}

TEST(BootSequence, RefusesAForeignSystemTableInSilence) {
  fake_firmware firmware;
  firmware.system->Hdr.Signature ^= uint64_t{1} << 40;
  EXPECT_EQ(firmware.boot(), EFI_INVALID_PARAMETER);
  EXPECT_THAT(firmware.calls, IsEmpty());
  EXPECT_EQ(firmware.console, "");
}

TEST(BootSequence, RecordsTheProcessorState) {
  const std::tuple<uint32_t, uint32_t, std::string> cases[] = {
      {0x1DA, 0x1005, "HYP mode with MMU enabled"}, {0x1DF, 0x78, "SVC mode with MMU disabled"}};
  for (const auto& [cpsr, control, shown] : cases) {
    fake_firmware firmware;
    firmware.cpsr = cpsr;
    firmware.sctlr = 0x78;
    firmware.stale_exits = 1;
    firmware.on_stale_exit = [&] { firmware.cpsr |= 0x8000'0000; };
    ASSERT_EQ(firmware.boot(), EFI_SUCCESS);
    EXPECT_THAT(firmware.console, HasSubstr("Entering in " + shown + "\n"));
    EXPECT_EQ(bytes_at(firmware.table(PROCESSOR_STATE_TABLE_GUID), 16),
              little_endian(cpsr) + little_endian(control) + little_endian(firmware.cpsr) +
                  little_endian(control));
  }
}

TEST(BootSequence, NeedsLongDescriptors) {
  for (const uint32_t vmsa : {4, 5, 7, 8, 15}) {
    fake_firmware firmware;
    firmware.id_mmfr0 = 0x1020'1100 | vmsa;
    const bool supported = vmsa == 5 || vmsa == 7;
    EXPECT_EQ(firmware.boot(), supported ? EFI_SUCCESS : EFI_UNSUPPORTED);
    if (!supported) {
      EXPECT_THAT(firmware.console,
                  EndsWith("ERROR: This LPAE kernel is not supported by your CPU\n"));
      EXPECT_EQ(firmware.system->NumberOfTableEntries, 0);
      EXPECT_THAT(firmware.pages, IsEmpty());
    }
  }
}

TEST(BootSequence, KeepsTheRamDiskWithinReachOfTheKernel) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0x8020'0000, 0x9FFF'FFFF},
                                                 {0xE040'0000, 0xFFFF'FFFF}};
  for (const auto& [ram, ceiling] : cases) {
    fake_firmware firmware;
    firmware.regions[0].PhysicalStart = ram;
    firmware.offer_initrd({to_bytes("disk")});
    ASSERT_EQ(firmware.boot(), EFI_SUCCESS);
    EXPECT_EQ(firmware.page_ceilings.front(), ceiling);
  }
}

}  // namespace
