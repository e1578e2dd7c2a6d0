// A boot spends nearly all its time in this file; `make bench` shows what a change costs.

#include "xz/lzma.h"

#include <algorithm>

namespace {

constexpr uint32_t MIN_MATCH_LENGTH = 2;
constexpr uint32_t SHORT_LENGTHS = 1U << LZMA_SHORT_LENGTH_BITS;
constexpr uint32_t FIRST_MID_SLOT = 4;      // Lower slots are the distance itself.
constexpr uint32_t FIRST_DIRECT_SLOT = 14;  // From here on, the middle bits have no model.

// States below this one follow a literal, the others a match of some kind.
constexpr uint32_t FIRST_MATCH_STATE = 7;
constexpr uint8_t STATE_AFTER_LITERAL[LZMA_STATES] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint32_t state_after_match(uint32_t state) { return state < FIRST_MATCH_STATE ? 7 : 10; }
constexpr uint32_t state_after_rep(uint32_t state) { return state < FIRST_MATCH_STATE ? 8 : 11; }
constexpr uint32_t state_after_short_rep(uint32_t state) {
  return state < FIRST_MATCH_STATE ? 9 : 11;
}

struct symbol_run {
  lzma2_state& decoder;
  bit_reader bits;
  uint8_t* base;
  uint32_t write_pos;
  uint32_t state;
};

[[gnu::always_inline]] inline void lz_window_copy_match(symbol_run& run, uint32_t length,
                                                        uint32_t distance) {
  const uint32_t count = std::min(run.decoder.window.stop - run.write_pos, length);
  run.decoder.pending_len = length - count;
  uint8_t* to = run.base + run.write_pos;
  const uint8_t* from = to - distance - 1;
  run.write_pos += count;
  uint8_t* end = to + count;
  do {
    *to++ = *from++;
  } while (to != end);
}

[[gnu::always_inline]] inline void read_literal(symbol_run& run) {
  lzma2_state& d = run.decoder;
  const uint32_t previous = run.write_pos != 0 ? run.base[run.write_pos - 1] : 0;
  lzma_prob* coder =
      d.probs.literal_coders[(previous >> (8 - d.lc)) + ((run.write_pos & d.lp_mask) << d.lc)];
  uint32_t node = 1;
  if (run.state < FIRST_MATCH_STATE) {
    node = run.bits.tree<8>(coder);
  } else {
    uint32_t match = run.base[run.write_pos - d.rep0 - 1];
    uint32_t offset = 0x100;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      match <<= 1;
      const uint32_t match_bit = match & offset;
      if (run.bits.bit(coder[offset + match_bit + node])) {
        node = 2 * node + 1;
        offset = match_bit;
      } else {
        node = 2 * node;
        offset &= ~match_bit;
      }
    }
  }
  run.base[run.write_pos++] = static_cast<uint8_t>(node);
  run.state = STATE_AFTER_LITERAL[run.state];
}

[[gnu::always_inline]] inline uint32_t lzma_read_length(bit_reader& bits, lzma_length_model& model,
                                                        uint32_t pos_state) {
  if (!bits.bit(model.choice)) {
    return MIN_MATCH_LENGTH + bits.tree<LZMA_SHORT_LENGTH_BITS>(model.low[pos_state]);
  }
  if (!bits.bit(model.choice2)) {
    return MIN_MATCH_LENGTH + SHORT_LENGTHS +
           bits.tree<LZMA_SHORT_LENGTH_BITS>(model.mid[pos_state]);
  }
  return MIN_MATCH_LENGTH + 2 * SHORT_LENGTHS + bits.tree<LZMA_LONG_LENGTH_BITS>(model.high);
}

[[gnu::always_inline]] inline uint32_t add_reverse(bit_reader& bits, lzma_prob* first,
                                                   uint32_t count, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = 0; i < count; ++i) {
    if (bits.bit(first[node - 1])) {
      node = 2 * node + 1;
      value += 1U << i;
    } else {
      node *= 2;
    }
  }
  return value;
}

[[gnu::always_inline]] inline uint32_t read_distance(bit_reader& bits, lzma_model& model,
                                                     uint32_t length) {
  const uint32_t length_state = std::min(length - MIN_MATCH_LENGTH, LZMA_LENGTH_STATES - 1);
  const uint32_t slot = bits.tree<LZMA_DIST_SLOT_BITS>(model.dist_slot_tree[length_state]);
  if (slot < FIRST_MID_SLOT) {
    return slot;
  }
  const uint32_t low_bits = slot / 2 - 1;
  uint32_t distance = 2 + (slot & 1);
  if (slot < FIRST_DIRECT_SLOT) {
    distance <<= low_bits;
    return add_reverse(bits, model.dist_mid_bits + (distance - slot), low_bits, distance);
  }
  for (uint32_t i = low_bits; i > LZMA_DIST_ALIGN_BITS; --i) {
    distance = bits.append_direct_bit(distance);
  }
  return add_reverse(bits, model.dist_align_tree + 1, LZMA_DIST_ALIGN_BITS,
                     distance << LZMA_DIST_ALIGN_BITS);
}

[[gnu::always_inline]] inline uint32_t read_match(symbol_run& run, uint32_t pos_state) {
  lzma2_state& d = run.decoder;
  lzma_model& model = d.probs;
  const uint32_t state = run.state;
  if (!run.bits.bit(model.rep_flag[state])) {
    run.state = state_after_match(state);
    d.rep3 = d.rep2;
    d.rep2 = d.rep1;
    d.rep1 = d.rep0;
    const uint32_t length = lzma_read_length(run.bits, model.match_lengths, pos_state);
    d.rep0 = read_distance(run.bits, model, length);
    return length;
  }
  if (!run.bits.bit(model.rep0_flag[state])) {
    if (!run.bits.bit(model.rep0_long_flag[state][pos_state])) {
      run.state = state_after_short_rep(state);
      return 1;
    }
  } else {
    uint32_t distance = d.rep1;
    if (run.bits.bit(model.rep1_flag[state])) {
      std::swap(distance, d.rep2);
      if (run.bits.bit(model.rep2_flag[state])) {
        std::swap(distance, d.rep3);
      }
    }
    d.rep1 = d.rep0;
    d.rep0 = distance;
  }
  run.state = state_after_rep(state);
  return lzma_read_length(run.bits, model.rep_lengths, pos_state);
}

}  // namespace

void lzma_model_reset(lzma2_state& decoder) {
  decoder.state = 0;
  decoder.rep0 = decoder.rep1 = decoder.rep2 = decoder.rep3 = 0;
  decoder.pending_len = 0;
  std::fill_n(reinterpret_cast<lzma_prob*>(&decoder.probs), LZMA_MODEL_PROBS, LZMA_PROB_ONE / 2);
  range_decoder_reset(decoder.rc);
}

bool lzma_decode_symbols(lzma2_state& decoder) {
  lz_window& window = decoder.window;
  symbol_run run{decoder, bit_reader(decoder.rc), window.base, window.write_pos, decoder.state};
  const uint8_t* const limit = decoder.rc.source + decoder.rc.source_limit;
  bool valid = true;
  if (run.write_pos < window.stop && decoder.pending_len > 0) {
    lz_window_copy_match(run, decoder.pending_len, decoder.rep0);
  }
  while (run.write_pos < window.stop && run.bits.position() <= limit) {
    const uint32_t pos_state = run.write_pos & decoder.pb_mask;
    if (!run.bits.bit(decoder.probs.match_flag[run.state][pos_state])) {
      read_literal(run);
      continue;
    }
    const uint32_t length = read_match(run, pos_state);
    if (decoder.rep0 >= run.write_pos || decoder.rep0 >= window.dict_size) {
      valid = false;
      break;
    }
    lz_window_copy_match(run, length, decoder.rep0);
  }
  run.bits.save_to(decoder.rc);
  window.write_pos = window.filled = run.write_pos;
  decoder.state = run.state;
  return valid;
}
