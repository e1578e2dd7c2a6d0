// Where UEFI firmware starts the image.

#pragma once

#include "efi_stub/efi_types.h"

/// Gathers what the kernel needs and boots it. Returns only a failure.
extern "C" [[gnu::used]] EFI_STATUS uefi_image_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE* table);
