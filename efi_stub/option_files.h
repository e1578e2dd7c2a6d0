// Loads the files that "dtb=" and "initrd=" name.

#pragma once

#include <cstdint>
#include <string_view>

#include "efi_stub/efi_types.h"

/// Located on first use.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* dp_from_text_protocol;

/// Finds each `option` (which includes its '=') anywhere in the raw load options, and reads the
/// files named, by device path or on the image's own volume, back to back into pages for the
/// caller. The pages end at or below `soft_limit` if they can, else at or below `hard_limit`.
///
/// Answers EFI_NOT_READY, with both outputs 0, if there was nothing to read. A failure to load is
/// reported, writes neither output and leaves nothing allocated or open.
[[nodiscard]] EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                           std::u16string_view option, uint32_t soft_limit,
                                           uint32_t hard_limit, uint32_t* addr_out,
                                           uint32_t* size_out);
