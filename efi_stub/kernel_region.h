// Chooses and reserves the memory that the kernel is unpacked into.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"

/// Reserves 32 MiB that hold the kernel from `image_addr` on, and the section table below it. The
/// caller owns the reservation. Reports a failure, which a kernel too large for it is too.
[[nodiscard]] EFI_STATUS reserve_kernel_region(uint32_t& image_addr, uint32_t& reserve_addr,
                                               uint32_t& reserve_size);
