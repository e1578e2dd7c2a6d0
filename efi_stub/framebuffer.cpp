#include "efi_stub/framebuffer.h"

#include <span>

#include "efi_stub/firmware.h"
#include "efi_stub/graphics_mode.h"

namespace {

constexpr EFI_PIXEL_BITMASK RGB_MASKS = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
constexpr EFI_PIXEL_BITMASK BGR_MASKS = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

/// The display that shows the console, or else the first; either way one with a framebuffer.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_display(std::span<const EFI_HANDLE> handles,
                                             const EFI_GUID& protocol) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first = nullptr;
  for (EFI_HANDLE handle : handles) {
    auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(find_protocol(handle, protocol));
    if (gop == nullptr || !is_usable(*gop->Mode->Info)) {
      continue;
    }
    if (void* marker = nullptr;
        handle_protocol(handle, CONSOLE_OUT_DEVICE_GUID, marker) == EFI_SUCCESS) {
      return gop;
    }
    if (first == nullptr) {
      first = gop;
    }
  }
  return first;
}

const EFI_PIXEL_BITMASK& colour_masks(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  if (info.PixelFormat == PixelBitMask) {
    return info.PixelInformation;
  }
  return info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor ? RGB_MASKS : BGR_MASKS;
}

void describe_colours(framebuffer_record& record, const EFI_PIXEL_BITMASK& masks) {
  mask_span(masks.RedMask, record.red_shift, record.red_width);
  mask_span(masks.GreenMask, record.green_shift, record.green_width);
  mask_span(masks.BlueMask, record.blue_shift, record.blue_width);
  mask_span(masks.ReservedMask, record.reserved_shift, record.reserved_width);
  record.bits_per_pixel =
      record.red_width + record.green_width + record.blue_width + record.reserved_width;
}

void describe_mode(framebuffer_record& record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *mode.Info;
  record.display_type = FB_DISPLAY_TYPE;
  record.fixed_one = 1;
  record.fixed_zero = 0;
  record.width = static_cast<uint16_t>(info.HorizontalResolution);
  record.height = static_cast<uint16_t>(info.VerticalResolution);
  record.base_low = static_cast<uint32_t>(mode.FrameBufferBase);
  record.base_high = static_cast<uint32_t>(mode.FrameBufferBase >> 32);
  describe_colours(record, colour_masks(info));
  record.line_length = static_cast<uint16_t>(info.PixelsPerScanLine * record.bits_per_pixel / 8);
  record.size = uint32_t{record.line_length} * record.height;
  record.flags = FB_FLAG_FILLED | (record.base_high != 0 ? FB_FLAG_BASE_HIGH : 0);
}

}  // namespace

framebuffer_record* alloc_framebuffer_table() {
  pool_ptr<framebuffer_record> record;
  if (record.allocate(EfiACPIReclaimMemory, sizeof *record) != EFI_SUCCESS) {
    return nullptr;
  }
  *record = {};
  framebuffer_record* const published = record.get();
  return record.publish(FRAMEBUFFER_TABLE_GUID) == EFI_SUCCESS ? published : nullptr;
}

void free_framebuffer_table(framebuffer_record* record) {
  if (record != nullptr) {
    withdraw_table(FRAMEBUFFER_TABLE_GUID, record);
  }
}

EFI_STATUS setup_gop_framebuffer(framebuffer_record& record, const EFI_GUID& protocol,
                                 uint32_t handles_size) {
  pool_ptr<EFI_HANDLE> handles;
  if (const EFI_STATUS status = handles.allocate(EfiLoaderData, handles_size)) {
    return status;
  }
  if (const EFI_STATUS status = locate_handles(protocol, handles_size, handles.get())) {
    return status;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop =
      choose_display({handles.get(), handles_size / sizeof(EFI_HANDLE)}, protocol);
  if (gop == nullptr) {
    return EFI_NOT_FOUND;
  }
  apply_graphics_option(*gop);
  describe_mode(record, *gop->Mode);
  return EFI_SUCCESS;
}
