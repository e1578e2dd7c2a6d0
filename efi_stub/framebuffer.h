// Describes the display's framebuffer to the kernel.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"
#include "efi_stub/stub.h"

/// Returns a zeroed record that is already installed as a configuration table, or null.
framebuffer_record* alloc_framebuffer_table();

/// Removes and frees such a record. Does nothing for null.
void free_framebuffer_table(framebuffer_record* record);

/// Picks a display among the handles that have `protocol`, whose list takes `handles_size` bytes,
/// sets the mode that the command line asked for, and fills `record`. Answers EFI_NOT_FOUND if no
/// display has a framebuffer.
[[nodiscard]] EFI_STATUS setup_gop_framebuffer(framebuffer_record& record, const EFI_GUID& protocol,
                                               uint32_t handles_size);
