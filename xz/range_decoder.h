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

/// A walk down a bit tree, which decodes a number from its most significant bit on.
///
/// A tree of n bits uses entries 1 to 2^n - 1 of its array, in sorted order: the root lies in the
/// middle, and each bit steps down or up by as many bytes as it is worth. The store of the
/// probability makes that step at no cost, and the last one ends in the entry with the number.
class tree_walk {
 public:
  tree_walk(lzma_prob* tree, uint32_t bits)
      : tree_(reinterpret_cast<uint8_t*>(tree)), node_(tree_ + (1U << bits)) {}

  /// The current node, or its twin in the tree that begins `offset` entries further on.
  [[nodiscard]] lzma_prob& node(uint32_t offset) const {
    return reinterpret_cast<lzma_prob*>(node_)[offset];
  }

  void step_down(uint32_t weight) { node_ -= weight; }
  void step_up(uint32_t weight) { node_ += weight; }

  [[nodiscard]] uint32_t number() const {
    return static_cast<uint32_t>(node_ - tree_) / sizeof(lzma_prob);
  }

 private:
  uint8_t* tree_;
  uint8_t* node_;
};

/// The range decoder during a run: a local copy that the compiler keeps in registers, which it
/// cannot do for a record that any byte written to the window might alias.
class bit_reader {
 public:
  explicit bit_reader(const range_decoder& rc)
      : range_(rc.range), code_(rc.code), next_(rc.source + rc.source_pos) {}

  void save_to(range_decoder& rc) const {
    rc.range = range_;
    rc.code = code_;
    rc.source_pos = static_cast<uint32_t>(next_ - rc.source);
  }

  [[nodiscard]] const uint8_t* position() const { return next_; }

  /// Decodes the bit of a tree that is worth `weight`, adapts its probability, and walks on.
  [[gnu::always_inline]] bool descend(tree_walk& walk, uint32_t weight, uint32_t offset = 0) {
    lzma_prob& prob = walk.node(offset);
    const uint32_t chance = prob;
    const uint32_t bound = (range_ >> LZMA_PROB_BITS) * chance;
    // Each branch normalises for itself: the test then doubles as its jump to the next bit.
    if (code_ < bound) {
      range_ = bound;
      prob = static_cast<lzma_prob>(chance + ((LZMA_PROB_ONE - chance) >> ADAPT_SHIFT));
      walk.step_down(weight);
      normalise();
      return false;
    }
    code_ -= bound;
    range_ -= bound;
    prob = static_cast<lzma_prob>(chance - (chance >> ADAPT_SHIFT));
    walk.step_up(weight);
    normalise();
    return true;
  }

  /// Decodes a bit that stands alone: a tree of one node.
  [[gnu::always_inline]] bool bit(lzma_prob& prob) {
    tree_walk walk(&prob - 1, 1);
    return descend(walk, 1);
  }

  /// Decodes a number of `Bits` bits.
  template <uint32_t Bits>
  [[gnu::always_inline]] uint32_t tree(lzma_prob* probs) {
    tree_walk walk(probs, Bits);
#pragma GCC unroll 8
    for (uint32_t i = 1; i <= Bits; ++i) {
      descend(walk, 1U << (Bits - i));
    }
    return walk.number();
  }

  /// As tree(), left as a loop: smaller and slower, for a rare symbol.
  [[gnu::always_inline]] uint32_t rare_tree(lzma_prob* probs, uint32_t bits) {
    tree_walk walk(probs, bits);
    uint32_t weight = 1U << (bits - 1);
    do {
      descend(walk, weight);
    } while ((weight /= 2) != 0);
    return walk.number();
  }

  /// Appends to `value` `count` bits, at least one, that were coded without a probability.
  [[gnu::always_inline]] uint32_t append_direct_bits(uint32_t value, uint32_t count) {
    do {
      range_ >>= 1;
      value *= 2;
      if (code_ >= range_) {
        code_ -= range_;
        ++value;
      }
      normalise();
    } while (--count != 0);
    return value;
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
