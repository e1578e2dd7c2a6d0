#include "xz/bcj.h"

#include "runtime/address.h"
#include "xz/lzma2.h"

namespace {

constexpr uint32_t INSTRUCTION_SIZE = 4;
constexpr uint32_t PC_LEAD = 8;      // How far ahead of itself an instruction sees the PC.
constexpr uint8_t BL_ALWAYS = 0xEB;  // The top byte of an unconditional BL.

void make_relative(uint8_t* instruction, uint32_t position) {
  const uint32_t target = instruction[0] | instruction[1] << 8 | instruction[2] << 16;
  const uint32_t offset = target - (position + PC_LEAD) / INSTRUCTION_SIZE;
  instruction[0] = static_cast<uint8_t>(offset);
  instruction[1] = static_cast<uint8_t>(offset >> 8);
  instruction[2] = static_cast<uint8_t>(offset >> 16);
}

}  // namespace

void bcj_reset(bcj_state& filter) { filter = {.filter_id = BCJ_ARM_FILTER_ID, .position = 0}; }

xzd_result bcj_step(bcj_state& filter, lzma2_state& lzma2, xzd_io& io) {
  const uint32_t start = io.output_pos;
  const xzd_result result = lzma2_decode_chunks(lzma2, io);
  // Not before the end: until then the output is the window, and matches need it unconverted.
  if (result == XZD_DONE && filter.filter_id == BCJ_ARM_FILTER_ID) {
    filter.position += bcj_arm_convert(filter, {io.output + start, io.output_pos - start});
  }
  return result;
}

uint32_t bcj_arm_convert(const bcj_state& filter, std::span<uint8_t> bytes) {
  const auto size = align_down<uint32_t>(bytes.size(), INSTRUCTION_SIZE);
  uint8_t* const first = bytes.data();
  // Instructions do not depend on each other, and downward makes the shorter loop.
  for (uint8_t* next = first + size; next != first;) {
    next -= INSTRUCTION_SIZE;
    if (next[3] == BL_ALWAYS) [[unlikely]] {
      make_relative(next, filter.position + static_cast<uint32_t>(next - first));
    }
  }
  return size;
}
