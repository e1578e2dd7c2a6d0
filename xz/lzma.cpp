// A boot spends nearly all its time in this file, and `make bench` shows what a change costs. All
// of it is expanded into one function, so that the range decoder never leaves its registers.

#include "xz/lzma.h"

#include <algorithm>
#include <utility>

namespace {

constexpr uint32_t LITERAL_BITS = 8;
constexpr uint32_t LITERAL_TOP_WEIGHT = 1U << (LITERAL_BITS - 1);
constexpr uint32_t MIN_MATCH_LENGTH = 2;
constexpr uint32_t SHORT_LENGTHS = 1U << LZMA_SHORT_LENGTH_BITS;
constexpr uint32_t FIRST_MID_SLOT = 4;      // Lower slots are the distance itself.
constexpr uint32_t FIRST_DIRECT_SLOT = 14;  // From here on, the middle bits have no model.

// The state machine. States below this one follow a literal, the others a match of some kind.
constexpr uint32_t FIRST_MATCH_STATE = 7;

constexpr uint32_t state_after_first_literal(uint32_t state) {
  return state - (state < 10 ? 3 : 6);
}
constexpr uint32_t state_after_later_literal(uint32_t state) { return state < 4 ? 0 : state - 3; }
constexpr uint32_t state_after_match(uint32_t state) { return state < FIRST_MATCH_STATE ? 7 : 10; }
constexpr uint32_t state_after_rep(uint32_t state) { return state < FIRST_MATCH_STATE ? 8 : 11; }
constexpr uint32_t state_after_short_rep(uint32_t state) {
  return state < FIRST_MATCH_STATE ? 9 : 11;
}

/// What changes with every symbol, copied out of the decoder for the length of a run.
struct symbol_run {
  lzma2_state& decoder;
  bit_reader bits;
  uint8_t* base;
  uint32_t write_pos;  // Also how far the window is filled, since it never wraps.
  uint32_t state;
};

/// Copies what the window's stop allows, at least one byte, and leaves the rest pending. It goes
/// byte by byte because a match may overlap the bytes that it makes.
[[gnu::always_inline]] inline void lz_window_copy_match(symbol_run& run, uint32_t length,
                                                        uint32_t distance) {
  const uint32_t room = run.decoder.window.stop - run.write_pos;
  if (length > room) [[unlikely]] {
    run.decoder.pending_len = length - room;
    length = room;
  }
  uint8_t* to = run.base + run.write_pos;
  const uint8_t* from = to - distance - 1;
  run.write_pos += length;
  do {
    *to++ = *from++;
  } while (--length != 0);
}

[[gnu::always_inline]] inline lzma_prob* choose_literal_coder(const symbol_run& run) {
  lzma2_state& decoder = run.decoder;
  // The position's low lp bits, then the previous byte's high lc bits.
  uint32_t context = (run.write_pos & decoder.lp_mask) << LITERAL_BITS;
  if (run.write_pos != 0) [[likely]] {
    context += run.base[run.write_pos - 1];
  }
  return decoder.probs.literal_coders[context >> (LITERAL_BITS - decoder.lc)];
}

/// After a match, the byte that would have continued it is a good guess. Its bits pick the tree
/// until one of them turns out wrong. Returns the weight of the first bit that is left, or 0.
[[gnu::always_inline]] inline uint32_t follow_guess(bit_reader& bits, tree_walk& walk,
                                                    uint32_t guess) {
  uint32_t weight = LITERAL_TOP_WEIGHT;
  do {
    if ((guess & weight) != 0) {
      if (!bits.descend(walk, weight, 2 * LZMA_LITERAL_TREE_SIZE)) {
        break;
      }
    } else if (bits.descend(walk, weight, LZMA_LITERAL_TREE_SIZE)) {
      break;
    }
  } while ((weight /= 2) != 0);
  return weight / 2;
}

[[gnu::always_inline]] inline void read_literal(symbol_run& run) {
  tree_walk walk(choose_literal_coder(run), LITERAL_BITS);
  uint32_t first_weight = LITERAL_TOP_WEIGHT;
  if (run.state >= FIRST_MATCH_STATE) {
    run.state = state_after_first_literal(run.state);
    first_weight = follow_guess(run.bits, walk, run.base[run.write_pos - run.decoder.rep0 - 1]);
  } else {
    run.state = state_after_later_literal(run.state);
  }
  // Expanded, with a way in at each bit.
#pragma GCC unroll LITERAL_BITS
  for (uint32_t i = 0; i < LITERAL_BITS; ++i) {
    if (const uint32_t weight = LITERAL_TOP_WEIGHT >> i; weight <= first_weight) {
      run.bits.descend(walk, weight);
    }
  }
  run.base[run.write_pos++] = static_cast<uint8_t>(walk.number());
}

[[gnu::always_inline]] inline uint32_t lzma_read_length(bit_reader& bits, lzma_length_model& model,
                                                        uint32_t pos_state) {
  lzma_prob* tree = model.low[pos_state];
  uint32_t least = MIN_MATCH_LENGTH;
  if (bits.bit(model.choice)) {
    if (bits.bit(model.choice2)) {
      return MIN_MATCH_LENGTH + 2 * SHORT_LENGTHS +
             bits.rare_tree(model.high, LZMA_LONG_LENGTH_BITS);
    }
    tree = model.mid[pos_state];
    least += SHORT_LENGTHS;
  }
  return least + bits.tree<LZMA_SHORT_LENGTH_BITS>(tree);
}

/// The low bits of a distance come from trees too, but the least significant first.
constexpr uint32_t MAX_REVERSED_BITS = 5;
constexpr uint8_t REVERSED[1 << MAX_REVERSED_BITS] = {0,  16, 8,  24, 4,  20, 12, 28, 2,  18, 10,
                                                      26, 6,  22, 14, 30, 1,  17, 9,  25, 5,  21,
                                                      13, 29, 3,  19, 11, 27, 7,  23, 15, 31};

constexpr uint32_t reverse_bits(uint32_t value, uint32_t count) {
  return REVERSED[value] >> (MAX_REVERSED_BITS - count);
}

/// The slot gives the distance's magnitude and its top two bits.
[[gnu::always_inline]] inline uint32_t read_distance(bit_reader& bits, lzma_model& model,
                                                     uint32_t length) {
  const uint32_t length_state = std::min(length - MIN_MATCH_LENGTH, LZMA_LENGTH_STATES - 1);
  const uint32_t slot = bits.tree<LZMA_DIST_SLOT_BITS>(model.dist_slot_tree[length_state]);
  const uint32_t low_bits = slot / 2 - 1;
  const uint32_t top = 2 + (slot & 1);
  if (slot >= FIRST_DIRECT_SLOT) {
    const uint32_t high = bits.append_direct_bits(top, low_bits - LZMA_DIST_ALIGN_BITS);
    const uint32_t low = bits.tree<LZMA_DIST_ALIGN_BITS>(model.dist_align_tree);
    return (high << LZMA_DIST_ALIGN_BITS) + reverse_bits(low, LZMA_DIST_ALIGN_BITS);
  }
  if (slot >= FIRST_MID_SLOT) {
    const uint32_t least = top << low_bits;
    // The trees of these slots lie packed, each without its unused entry 0.
    const uint32_t low = bits.rare_tree(&model.dist_mid_bits[least - slot] - 1, low_bits);
    return least + reverse_bits(low, low_bits);
  }
  return slot;
}

/// Moves rep1, rep2 or rep3 to the front.
[[gnu::always_inline]] inline void read_older_distance(symbol_run& run) {
  lzma2_state& decoder = run.decoder;
  std::swap(decoder.rep0, decoder.rep1);
  if (run.bits.bit(decoder.probs.rep1_flag[run.state])) {
    std::swap(decoder.rep0, decoder.rep2);
    if (run.bits.bit(decoder.probs.rep2_flag[run.state])) {
      std::swap(decoder.rep0, decoder.rep3);
    }
  }
}

/// Reads a match of any kind. Returns its length, and leaves its distance in rep0.
[[gnu::always_inline]] inline uint32_t read_match(symbol_run& run, uint32_t pos_state) {
  lzma2_state& decoder = run.decoder;
  lzma_model& model = decoder.probs;
  lzma_length_model* lengths = &model.match_lengths;
  if (run.bits.bit(model.rep_flag[run.state])) {
    if (run.bits.bit(model.rep0_flag[run.state])) {
      read_older_distance(run);
    } else if (!run.bits.bit(model.rep0_long_flag[run.state][pos_state])) {
      run.state = state_after_short_rep(run.state);
      return 1;
    }
    lengths = &model.rep_lengths;
  }
  const uint32_t length = lzma_read_length(run.bits, *lengths, pos_state);
  if (lengths == &model.rep_lengths) {
    run.state = state_after_rep(run.state);
    return length;
  }
  run.state = state_after_match(run.state);
  decoder.rep3 = decoder.rep2;
  decoder.rep2 = decoder.rep1;
  decoder.rep1 = decoder.rep0;
  decoder.rep0 = read_distance(run.bits, model, length);
  return length;
}

[[gnu::always_inline]] inline bool read_symbols(symbol_run& run) {
  lzma2_state& decoder = run.decoder;
  const uint8_t* const limit = decoder.rc.source + decoder.rc.source_limit;
  while (run.write_pos < decoder.window.stop && run.bits.position() <= limit) {
    const uint32_t pos_state = run.write_pos & decoder.pb_mask;
    if (!run.bits.bit(decoder.probs.match_flag[run.state][pos_state])) {
      read_literal(run);
      continue;
    }
    const uint32_t length = read_match(run, pos_state);
    if (decoder.rep0 >= run.write_pos || decoder.rep0 >= decoder.window.dict_size) [[unlikely]] {
      return false;
    }
    lz_window_copy_match(run, length, decoder.rep0);
  }
  return true;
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
  if (run.write_pos < window.stop && decoder.pending_len > 0) {
    lz_window_copy_match(run, std::exchange(decoder.pending_len, 0), decoder.rep0);
  }
  const bool valid = read_symbols(run);
  run.bits.save_to(decoder.rc);
  window.write_pos = window.filled = run.write_pos;
  decoder.state = run.state;
  return valid;
}
