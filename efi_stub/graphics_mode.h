// Chooses the display's mode as `graphics_option` asks.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"

/// Whether the mode has a framebuffer that the kernel can draw in.
inline bool is_usable(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return info.PixelFormat <= PixelBitMask;
}

/// Finds the lowest set bit, and the number of bits from there to the highest. 0 gives 0 and 0.
void mask_span(uint32_t mask, uint8_t& shift, uint8_t& width);

/// Sets the mode asked for, or lists the modes. A failure is reported, and the mode is kept.
void apply_graphics_option(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop);
