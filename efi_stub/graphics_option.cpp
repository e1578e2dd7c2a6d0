#include "efi_stub/graphics_option.h"

#include "efi_stub/efi_types.h"
#include "efi_stub/text.h"

namespace {

/// Fails unless a digit comes first. Keeps as many low bits as `number` has.
template <typename T>
bool take_decimal(const char*& text, T& number) {
  if (!has_class(*text, CTYPE_DIGIT)) {
    return false;
  }
  number = static_cast<T>(parse_unsigned(text, &text, 10));
  return true;
}

bool take_resolution(const char*& text, graphics_request& request) {
  if (!take_decimal(text, request.width) || !take_prefix(text, "x") ||
      !take_decimal(text, request.height)) {
    return false;
  }
  request.pixel_format = ANY_PIXEL_FORMAT;
  request.depth = ANY_DEPTH;
  if (!take_prefix(text, "-")) {
    return true;
  }
  if (take_prefix(text, "rgb")) {
    request.pixel_format = PixelRedGreenBlueReserved8BitPerColor;
    return true;
  }
  if (take_prefix(text, "bgr")) {
    request.pixel_format = PixelBlueGreenRedReserved8BitPerColor;
    return true;
  }
  return take_decimal(text, request.depth);
}

/// Returns whether the whole item is valid. If not, `request` is left half written.
bool parse_item(const char* text, graphics_request& request) {
  if (take_prefix(text, "mode=")) {
    request.kind = GRAPHICS_MODE_NUMBER;
    request.mode_number = static_cast<uint32_t>(parse_unsigned(text, &text, 0));
  } else if (take_prefix(text, "auto")) {
    request.kind = GRAPHICS_AUTO;
  } else if (take_prefix(text, "list")) {
    request.kind = GRAPHICS_LIST;
  } else if (take_resolution(text, request)) {
    request.kind = GRAPHICS_RESOLUTION;
  } else {
    return false;
  }
  return at_item_end(text);
}

}  // namespace

graphics_request graphics_option;

void parse_gfx_option(const char* items) {
  for (; *items != '\0'; items = next_item(items)) {
    graphics_request request = graphics_option;
    if (parse_item(items, request)) {
      graphics_option = request;
    }
  }
}
