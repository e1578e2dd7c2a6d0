// The stub's last step.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"

/// Builds the handover tree, leaves boot services and goes on to unpack the kernel to `image_addr`.
/// Returns only a failure, after reporting it and freeing the trees and the runtime map.
[[nodiscard]] EFI_STATUS build_dtb_and_exit_firmware(EFI_HANDLE image,
                                                     const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                                     uint32_t image_addr, const char* command_line);
