// Measures into the TPM what comes from outside the image and reaches the kernel.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"

enum measured_event : uint32_t { MEASURED_INITRD, MEASURED_LOAD_OPTIONS };

/// Extends the event's PCR with the hash of `size` bytes at `address`, and logs it. Warns of a
/// failure, except that without a TPM it just answers EFI_UNSUPPORTED.
EFI_STATUS measure_into_pcr(uint32_t address, uint32_t size, measured_event event);
