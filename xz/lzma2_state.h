// The record that the LZMA2 chunk decoder and the LZMA symbol decoder below it share.

#pragma once

#include <cstdint>

#include "xz/range_decoder.h"

constexpr uint32_t LZMA_STATES = 12;
constexpr uint32_t LZMA_POS_STATES = 16;
constexpr uint32_t LZMA_LENGTH_STATES = 4;
constexpr uint32_t LZMA_SHORT_LENGTH_BITS = 3;
constexpr uint32_t LZMA_LONG_LENGTH_BITS = 8;
constexpr uint32_t LZMA_DIST_SLOT_BITS = 6;
constexpr uint32_t LZMA_DIST_MID_PROBS = 114;
constexpr uint32_t LZMA_DIST_ALIGN_BITS = 4;
constexpr uint32_t LZMA_LITERAL_CONTEXT_BITS = 4;  ///< The most that lc and lp may add up to.
constexpr uint32_t LZMA_LITERAL_TREE_SIZE = 0x100;
constexpr uint32_t LZMA_MODEL_PROBS = 14134;

/// The most input that one symbol and the normalisation after it can consume.
constexpr uint32_t LZMA2_LOOKAHEAD_BYTES = 21;

/// The LZ window. It is the output buffer itself, so it never wraps.
struct lz_window {
  uint8_t* base;       ///< The output position of the last window reset.
  uint32_t flushed;    ///< Bytes already added to the caller's output position.
  uint32_t write_pos;  ///< Where the next byte goes.
  uint32_t filled;     ///< Bytes that a match may reach back into.
  uint32_t stop;       ///< Where the current run must end; at most `capacity`.
  uint32_t capacity;   ///< Room from `base` to the end of the output buffer.
  uint32_t dict_size;  ///< No distance may reach it.
};

struct lzma_length_model {
  lzma_prob choice;
  lzma_prob choice2;
  lzma_prob low[LZMA_POS_STATES][1 << LZMA_SHORT_LENGTH_BITS];
  lzma_prob mid[LZMA_POS_STATES][1 << LZMA_SHORT_LENGTH_BITS];
  lzma_prob high[1 << LZMA_LONG_LENGTH_BITS];
};

struct lzma_model {
  lzma_prob match_flag[LZMA_STATES][LZMA_POS_STATES];      ///< Literal, or match?
  lzma_prob rep_flag[LZMA_STATES];                         ///< New distance, or a recent one?
  lzma_prob rep0_flag[LZMA_STATES];                        ///< rep0, or an older one?
  lzma_prob rep1_flag[LZMA_STATES];                        ///< rep1, or an older one?
  lzma_prob rep2_flag[LZMA_STATES];                        ///< rep2, or rep3?
  lzma_prob rep0_long_flag[LZMA_STATES][LZMA_POS_STATES];  ///< One byte, or a coded length?
  lzma_prob dist_slot_tree[LZMA_LENGTH_STATES][1 << LZMA_DIST_SLOT_BITS];
  lzma_prob dist_mid_bits[LZMA_DIST_MID_PROBS];
  lzma_prob dist_align_tree[1 << LZMA_DIST_ALIGN_BITS];
  lzma_length_model match_lengths;
  lzma_length_model rep_lengths;
  /// Three trees each: the plain one, then one for either value of the match byte's bit.
  lzma_prob literal_coders[1 << LZMA_LITERAL_CONTEXT_BITS][3 * LZMA_LITERAL_TREE_SIZE];
};
static_assert(sizeof(lzma_model) == LZMA_MODEL_PROBS * sizeof(lzma_prob));

/// What the chunk decoder reads next.
enum lzma2_chunk_step : uint32_t {
  LZMA2_AT_CONTROL,
  LZMA2_AT_UNPACKED_SIZE_HI,
  LZMA2_AT_UNPACKED_SIZE_LO,
  LZMA2_AT_PACKED_SIZE_HI,
  LZMA2_AT_PACKED_SIZE_LO,
  LZMA2_AT_PROPS,
  LZMA2_AT_RC_INIT,
  LZMA2_IN_LZMA_DATA,
  LZMA2_IN_STORED_DATA,
};

/// Never cleared as a whole: each field is written before it is first read.
struct lzma2_state {
  range_decoder rc;
  lz_window window;

  lzma2_chunk_step chunk_seq;
  lzma2_chunk_step next_chunk_seq;  ///< The step after the last size byte.
  uint32_t unpacked_left;           ///< Bytes that the current LZMA chunk has yet to produce.
  uint32_t packed_left;             ///< Bytes of the current chunk yet to be consumed.
  bool window_reset_pending;        ///< The next chunk must reset the window.
  bool props_pending;               ///< The next LZMA chunk must bring properties.

  /// The four latest distances, each less one, the latest first.
  uint32_t rep0;
  uint32_t rep1;
  uint32_t rep2;
  uint32_t rep3;
  uint32_t state;        ///< Sums up the kinds of the last few symbols.
  uint32_t pending_len;  ///< The rest of a match that the window's stop cut short.
  uint32_t lc;           ///< Bits of the previous byte that choose a literal coder.
  uint32_t lp_mask;      ///< Bits of the position that choose a literal coder.
  uint32_t pb_mask;      ///< Bits of the position that make the position state.
  lzma_model probs;

  /// The last bytes of the input, in a place where the range decoder may read past them.
  uint32_t lookahead_len;
  uint8_t lookahead[3 * LZMA2_LOOKAHEAD_BYTES];
};
