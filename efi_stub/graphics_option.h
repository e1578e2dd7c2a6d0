// What "video=efifb:..." asks of the display. It is only recorded here.

#pragma once

#include <cstdint>

enum graphics_request_kind : uint32_t {
  GRAPHICS_KEEP,
  GRAPHICS_MODE_NUMBER,  ///< mode=N
  GRAPHICS_RESOLUTION,   ///< WxH, WxH-rgb, WxH-bgr or WxH-DEPTH
  GRAPHICS_AUTO,         ///< auto: the largest mode
  GRAPHICS_LIST,         ///< list: show the modes, and keep the current one
};

constexpr int32_t ANY_PIXEL_FORMAT = -1;
constexpr uint8_t ANY_DEPTH = 0;

struct graphics_request {
  graphics_request_kind kind;
  union {
    uint32_t mode_number;
    uint32_t width;
  };
  uint32_t height;
  int32_t pixel_format;
  uint8_t depth;
};

extern graphics_request graphics_option;

/// Reads comma-separated items. The last valid one holds; the others are skipped without a word.
void parse_gfx_option(const char* items);
