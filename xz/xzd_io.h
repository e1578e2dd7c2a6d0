// What every layer of the decoder is handed, and what it answers.

#pragma once

#include <cstdint>

enum xzd_result : uint32_t {
  XZD_CONTINUE = 0,             ///< Stopped for want of input or of output room.
  XZD_DONE = 1,                 ///< Finished what was asked for.
  XZD_BAD_MAGIC = 5,            ///< The input does not begin like an .xz stream.
  XZD_UNSUPPORTED_OPTIONS = 6,  ///< Well formed, but beyond this decoder.
  XZD_CORRUPT = 7,              ///< A check failed, or the input ended before the stream.
  XZD_NO_PROGRESS = 8,          ///< The output room ran out before the stream ended.
};

/// The caller's two buffers. The decoder only advances the positions.
struct xzd_io {
  const uint8_t* input;
  uint32_t input_pos;
  uint32_t input_size;
  uint8_t* output;
  uint32_t output_pos;
  uint32_t output_size;

  [[nodiscard]] uint32_t input_left() const { return input_size - input_pos; }
  [[nodiscard]] uint32_t output_left() const { return output_size - output_pos; }

  /// Needs input_left() above 0.
  uint8_t take_byte() { return input[input_pos++]; }
};
