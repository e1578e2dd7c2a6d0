// The ARM branch filter. The encoder turned the offsets of BL instructions into positions, which
// repeat and so compress better; this stage turns them back.

#pragma once

#include <cstdint>
#include <span>

#include "xz/lzma2_state.h"
#include "xz/xzd_io.h"

constexpr uint8_t BCJ_ARM_FILTER_ID = 0x07;

struct bcj_state {
  uint32_t filter_id;
  uint32_t position;  ///< Offset in the block of the next byte to convert.
};

void bcj_reset(bcj_state& filter);

/// Runs the LZMA2 decoder and answers as it did. Converts its output if the block is complete.
[[nodiscard]] xzd_result bcj_step(bcj_state& filter, lzma2_state& lzma2, xzd_io& io);

/// Converts the whole instructions in `bytes` in place, and returns how many bytes those are.
uint32_t bcj_arm_convert(const bcj_state& filter, std::span<uint8_t> bytes);
