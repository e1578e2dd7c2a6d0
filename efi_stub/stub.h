// What the stub's files share: the options, and the records that the kernel receives.
//
// The stub runs before the global offset table is patched and is loaded without relocations, so no
// static data in this folder may hold a pointer. The build checks that.

#pragma once

#include <cstddef>
#include <cstdint>

#include "efi_stub/efi_types.h"

/// The longest command line, in bytes without the NUL.
constexpr uint32_t COMMAND_LINE_MAX = 1023;

/// What the command line asked for.
struct stub_option_flags {
  bool nokaslr = true;  ///< Recorded only.
  bool noinitrd = false;
  bool nochunk = false;  ///< Recorded only.
  bool novamap = false;  ///< Runtime services stay at their physical addresses.
  bool disable_early_pci_dma = false;
};
extern stub_option_flags stub_options;

// Properties of /chosen in the handover tree.
constexpr char CHOSEN_SYSTEM_TABLE[] = "tavik,uefi-system-table";
constexpr char CHOSEN_MMAP_START[] = "tavik,uefi-mmap-start";
constexpr char CHOSEN_MMAP_SIZE[] = "tavik,uefi-mmap-size";
constexpr char CHOSEN_MMAP_DESC_SIZE[] = "tavik,uefi-mmap-desc-size";
constexpr char CHOSEN_MMAP_DESC_VER[] = "tavik,uefi-mmap-desc-ver";

// Configuration tables, each GUID followed by its record.

constexpr EFI_GUID MEMRESERVE_TABLE_GUID =
    make_guid(0x888eb0c6, 0x8ede, 0x4ff5, 0xa8f0, 0x9aee5cb977c2);

/// Room for the kernel to record reservations of its own. It arrives all zero.
struct memreserve_record {
  uint32_t words[2];
  uint64_t double_word;
};
static_assert(sizeof(memreserve_record) == 16);

constexpr EFI_GUID MEMORY_MAP_TABLE_GUID =
    make_guid(0x800f683f, 0xd08b, 0x423a, 0xa293, 0x965c3c6fe2b4);

/// The firmware's memory map; its descriptors follow the record.
struct alignas(8) memory_map_record {
  uint32_t map_size;  ///< Bytes of valid descriptors.
  uint32_t desc_size;
  uint32_t desc_ver;
  uint32_t map_key;
  uint32_t buffer_size;  ///< Bytes of room for descriptors.

  uint8_t* descriptors() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(memory_map_record) == 24);

constexpr EFI_GUID PROCESSOR_STATE_TABLE_GUID =
    make_guid(0xef79e4aa, 0x3c3d, 0x4989, 0xb902, 0x07a943e550d2);

/// The state in which the firmware started the stub, and in which it left it. In HYP mode the
/// control register is HSCTLR.
struct processor_state_record {
  uint32_t start_cpsr;
  uint32_t start_sctlr;
  uint32_t final_cpsr;
  uint32_t final_sctlr;
};
static_assert(sizeof(processor_state_record) == 16);

constexpr EFI_GUID RANDOM_SEED_TABLE_GUID =
    make_guid(0x1ce1e5bc, 0x7ceb, 0x42f2, 0x81e5, 0x8aadf180f57b);

/// `size` bytes of seed follow the record.
struct random_seed_record {
  uint32_t size;

  uint8_t* seed() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(random_seed_record) == 4);

constexpr EFI_GUID TPM_EVENT_LOG_TABLE_GUID =
    make_guid(0xfe3cbdea, 0x6ae0, 0x42bc, 0xb030, 0x3766115ee0cd);

/// A copy of the TPM event log, which begins directly after `version`.
struct tpm_log_record {
  uint32_t size;
  uint32_t final_events_size;  ///< Bytes of the final-events table that the copy already holds.
  uint8_t version;             ///< An EFI_TCG2_EVENT_LOG_FORMAT.

  uint8_t* log() {
    return reinterpret_cast<uint8_t*>(this) + offsetof(tpm_log_record, version) + 1;
  }
};
static_assert(sizeof(tpm_log_record) == 12);

/// Also names the device path on which a boot manager offers the RAM disk.
constexpr EFI_GUID TAVIK_EFI_INITRD_MEDIA_GUID =
    make_guid(0x5568e427, 0x68fc, 0x4f3d, 0xac74, 0xca555231cc68);

/// Tells the kernel where its initial RAM disk lies.
struct initrd_record {
  uint32_t base;
  uint32_t size;
};
static_assert(sizeof(initrd_record) == 8);

constexpr EFI_GUID FRAMEBUFFER_TABLE_GUID =
    make_guid(0xe03fc20a, 0x85dc, 0x406e, 0xb90e, 0x4ab502371d95);

constexpr uint8_t FB_DISPLAY_TYPE = 0x70;
constexpr uint32_t FB_FLAG_FILLED = 1 << 0;
constexpr uint32_t FB_FLAG_BASE_HIGH = 1 << 1;

/// Where the display's framebuffer lies and how its pixels are laid out. Reserved bytes are zero.
struct [[gnu::packed, gnu::aligned(4)]] framebuffer_record {
  uint8_t reserved_00[15];
  uint8_t display_type;
  uint8_t reserved_10[2];
  uint16_t width;
  uint16_t height;
  uint16_t bits_per_pixel;
  uint32_t base_low;
  uint32_t size;
  uint8_t reserved_20[4];
  uint16_t line_length;  ///< In bytes.
  uint8_t red_width;
  uint8_t red_shift;
  uint8_t green_width;
  uint8_t green_shift;
  uint8_t blue_width;
  uint8_t blue_shift;
  uint8_t reserved_width;
  uint8_t reserved_shift;
  uint8_t reserved_2e[4];
  uint8_t fixed_one;
  uint8_t fixed_zero;
  uint8_t reserved_34[2];
  uint32_t flags;
  uint32_t base_high;
  uint8_t reserved_3e[2];
};
static_assert(sizeof(framebuffer_record) == 64);
static_assert(offsetof(framebuffer_record, line_length) == 0x24);
static_assert(offsetof(framebuffer_record, flags) == 0x36);
