// The image's load options: UTF-16 text from the firmware, with or without a NUL.

#pragma once

#include <cstdint>
#include <string_view>

#include "efi_stub/efi_types.h"

/// The whole units of `size` bytes of options, which may be null.
inline std::u16string_view load_options_text(const void* options, uint32_t size) {
  return {static_cast<const char16_t*>(options), options != nullptr ? size / sizeof(char16_t) : 0};
}

/// Measures the raw options into the TPM, and returns their first line in UTF-8; one that is too
/// long is cut at a blank outside quotes. `size_out` receives the buffer's size, NUL included.
/// The line is a pool block for the caller, or null for want of memory.
char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image, int32_t& size_out);
