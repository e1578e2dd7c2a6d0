#include "efi_stub/graphics_mode.h"

#include <bit>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/graphics_option.h"

namespace {

using mode_info = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

constexpr uint32_t GFX_LIST_WAIT_US = 10'000'000;

/// The depth by which modes are chosen and listed. Unlike the record's, it counts gaps in the
/// masks.
uint8_t gop_bits_per_pixel(const mode_info& info) {
  if (info.PixelFormat != PixelBitMask) {
    return 32;
  }
  const EFI_PIXEL_BITMASK& masks = info.PixelInformation;
  uint8_t shift = 0;
  uint8_t width = 0;
  mask_span(masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask, shift, width);
  return width;
}

bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop, uint32_t mode, mode_info& info) {
  UINTN size = 0;
  mode_info* answer = nullptr;
  if (gop.QueryMode(&gop, mode, &size, &answer) != EFI_SUCCESS) {
    return false;
  }
  info = *pool_ptr<mode_info>(answer);
  return true;
}

/// Whether `mode` is a usable one to change to.
bool query_candidate(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop, uint32_t mode, mode_info& info) {
  return mode != gop.Mode->Mode && query_mode(gop, mode, info) && is_usable(info);
}

uint32_t choose_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop) {
  const uint32_t wanted = graphics_option.mode_number;
  if (wanted == gop.Mode->Mode) {
    return wanted;
  }
  mode_info info;
  if (wanted >= gop.Mode->MaxMode) {
    stub_print(LOG_ERROR "ERROR: Requested mode is invalid\n");
  } else if (!query_mode(gop, wanted, info)) {
    stub_print(LOG_ERROR "ERROR: Couldn't get mode information\n");
  } else if (!is_usable(info)) {
    stub_print(LOG_ERROR "ERROR: Invalid PixelFormat\n");
  } else {
    return wanted;
  }
  return gop.Mode->Mode;
}

bool matches_request(const mode_info& info) {
  const graphics_request& wanted = graphics_option;
  return info.HorizontalResolution == wanted.width && info.VerticalResolution == wanted.height &&
         (wanted.pixel_format == ANY_PIXEL_FORMAT || wanted.pixel_format == info.PixelFormat) &&
         (wanted.depth == ANY_DEPTH || wanted.depth == gop_bits_per_pixel(info));
}

uint32_t choose_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop) {
  if (matches_request(*gop.Mode->Info)) {
    return gop.Mode->Mode;
  }
  for (uint32_t mode = 0; mode < gop.Mode->MaxMode; ++mode) {
    if (mode_info info; query_candidate(gop, mode, info) && matches_request(info)) {
      return mode;
    }
  }
  stub_print(LOG_ERROR "ERROR: Couldn't find requested mode\n");
  return gop.Mode->Mode;
}

/// Orders modes by area first, then by depth.
uint64_t rank(const mode_info& info) {
  const uint32_t area = info.HorizontalResolution * info.VerticalResolution;
  return uint64_t{area} << 32 | gop_bits_per_pixel(info);
}

uint32_t choose_largest(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop) {
  uint32_t best = gop.Mode->Mode;
  uint64_t best_rank = rank(*gop.Mode->Info);
  for (uint32_t mode = 0; mode < gop.Mode->MaxMode; ++mode) {
    if (mode_info info; query_candidate(gop, mode, info) && rank(info) > best_rank) {
      best = mode;
      best_rank = rank(info);
    }
  }
  return best;
}

const char* format_name(EFI_GRAPHICS_PIXEL_FORMAT format) {
  switch (format) {
    case PixelRedGreenBlueReserved8BitPerColor:
      return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor:
      return "bgr";
    case PixelBitMask:
      return "";  // The depth stands in its place.
    case PixelBltOnly:
      return "blt";
    default:
      return "xxx";
  }
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop) {
  const uint32_t current = gop.Mode->Mode;
  stub_print("Available graphics modes are 0-%u\n", gop.Mode->MaxMode - 1);
  console_write_utf8("  * = current mode\n  - = unusable mode\n");
  for (uint32_t mode = 0; mode < gop.Mode->MaxMode; ++mode) {
    if (mode_info info; query_mode(gop, mode, info)) {
      stub_print("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode, mode == current ? '*' : ' ',
                 is_usable(info) ? ' ' : '-', info.HorizontalResolution, info.VerticalResolution,
                 format_name(info.PixelFormat),
                 info.PixelFormat == PixelBitMask ? gop_bits_per_pixel(info) : 0);
    }
  }
}

void wait_for_reader() {
  console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  EFI_INPUT_KEY key;
  const EFI_STATUS status = wait_key_with_timeout(GFX_LIST_WAIT_US, key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    stub_print(LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services().Stall(GFX_LIST_WAIT_US);
  }
}

uint32_t choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop) {
  switch (graphics_option.kind) {
    case GRAPHICS_MODE_NUMBER:
      return choose_by_number(gop);
    case GRAPHICS_RESOLUTION:
      return choose_by_resolution(gop);
    case GRAPHICS_AUTO:
      return choose_largest(gop);
    case GRAPHICS_LIST:
      list_modes(gop);
      wait_for_reader();
      break;
    case GRAPHICS_KEEP:
      break;
  }
  return gop.Mode->Mode;
}

}  // namespace

void mask_span(uint32_t mask, uint8_t& shift, uint8_t& width) {
  shift = mask != 0 ? static_cast<uint8_t>(std::countr_zero(mask)) : 0;
  width = static_cast<uint8_t>(std::bit_width(mask >> shift));
}

void apply_graphics_option(EFI_GRAPHICS_OUTPUT_PROTOCOL& gop) {
  const uint32_t target = choose_mode(gop);
  if (target != gop.Mode->Mode && gop.SetMode(&gop, target) != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to set requested mode\n");
  }
}
