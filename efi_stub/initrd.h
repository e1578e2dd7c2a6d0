// Loads the kernel's initial RAM disk.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"
#include "efi_stub/stub.h"

/// Takes the RAM disk from a boot manager that offers one through Load File 2, and measures it;
/// only if there is no such offer, from the "initrd=" files of `loaded_image`, unless that is null.
/// Publishes it as an initrd_record, whose address `record_out` receives unless it is null.
///
/// It ends at or below `hard_limit`; files try `soft_limit` first. Finding no RAM disk is a
/// success. A failure is reported and leaves nothing behind.
EFI_STATUS load_initrd_image(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint32_t soft_limit,
                             uint32_t hard_limit, initrd_record** record_out);
