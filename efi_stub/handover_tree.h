// Builds the device tree that the kernel receives.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"
#include "efi_stub/memory.h"

constexpr uint32_t HANDOVER_DTB_SIZE = 0x200000;

/// Fills `tree` with a packed copy of the first of: the "dtb=" files, which it loads into `files`
/// unless Secure Boot forbids; the firmware's tree; an empty one. The copy has no memory
/// reservations, and in /chosen the command line, the system table, and placeholders for the memory
/// map. Reports a failure. Both blocks are the caller's either way.
[[nodiscard]] bool build_handover_tree(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                       const char* command_line, page_block& files,
                                       page_block& tree);

/// The total size that a tree's header gives.
uint32_t tree_total_size(const void* tree);
