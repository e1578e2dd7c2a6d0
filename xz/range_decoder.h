// The range decoder, which turns compressed bytes into single bits.

#pragma once

#include <cstdint>

/// The chance of a 0 bit, in units of 1/2048.
using lzma_prob = uint16_t;

constexpr uint32_t LZMA_PROB_BITS = 11;
constexpr uint32_t LZMA_PROB_ONE = 1U << LZMA_PROB_BITS;
constexpr uint32_t RANGE_INIT_BYTES = 5;

/// The range decoder as it rests between runs of the symbol loop, always normalised.
struct range_decoder {
  uint32_t range;
  uint32_t code;
  uint32_t init_remaining;  ///< Bytes still to shift into `code` before the first symbol.
  const uint8_t* source;    ///< Readable up to index `source_limit` + 20.
  uint32_t source_pos;
  uint32_t source_limit;  ///< No symbol is begun at a position beyond it.
};

inline void range_decoder_reset(range_decoder& rc) {
  rc.range = UINT32_MAX;
  rc.code = 0;
  rc.init_remaining = RANGE_INIT_BYTES;
}

/// The range decoder during a run: a local copy that the compiler keeps in registers, which it
/// cannot do for a record that any byte written to the window might alias.
class bit_reader {
 public:
  explicit bit_reader(const range_decoder& rc)
      : range_(rc.range), code_(rc.code), next_(rc.source + rc.source_pos) {}

  [[gnu::always_inline]] void save_to(range_decoder& rc) {
    normalise();
    rc.range = range_;
    rc.code = code_;
    rc.source_pos = static_cast<uint32_t>(next_ - rc.source);
  }

  [[nodiscard]] const uint8_t* position() const { return next_; }

  /// Decodes one bit and adapts `prob` to it.
  [[gnu::always_inline]] bool bit(lzma_prob& prob) {
    normalise();
    const uint32_t chance = prob;
    const uint32_t bound = (range_ >> LZMA_PROB_BITS) * chance;
    if (code_ < bound) {
      range_ = bound;
      prob = static_cast<lzma_prob>(chance + ((LZMA_PROB_ONE - chance) >> ADAPT_SHIFT));
      return false;
    }
    range_ -= bound;
    code_ -= bound;
    prob = static_cast<lzma_prob>(chance - (chance >> ADAPT_SHIFT));
    return true;
  }

  /// Appends to `value` one bit that was coded without a probability.
  [[gnu::always_inline]] uint32_t append_direct_bit(uint32_t value) {
    normalise();
    range_ >>= 1;
    value *= 2;
    if (code_ >= range_) {
      code_ -= range_;
      ++value;
    }
    return value;
  }

  /// Goes from `node` of a bit tree, whose root is 1, to the child that the next bit picks.
  [[gnu::always_inline]] uint32_t descend(lzma_prob* tree, uint32_t node) {
    return bit(tree[node]) ? 2 * node + 1 : 2 * node;
  }

  /// Decodes a number of `Bits` bits, most significant first.
  template <uint32_t Bits>
  [[gnu::always_inline]] uint32_t tree(lzma_prob* probs) {
    uint32_t node = 1;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < Bits; ++i) {
      node = descend(probs, node);
    }
    return node - (1U << Bits);
  }

 private:
  static constexpr uint32_t ADAPT_SHIFT = 5;
  static constexpr uint32_t RANGE_FLOOR = 1U << 24;

  [[gnu::always_inline]] void normalise() {
    if (range_ < RANGE_FLOOR) [[unlikely]] {
      range_ <<= 8;
      code_ = code_ << 8 | *next_++;
    }
  }

  uint32_t range_;
  uint32_t code_;
  const uint8_t* next_;
};
