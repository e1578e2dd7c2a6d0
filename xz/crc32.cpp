#include "xz/crc32.h"

#include <cstring>

#include "runtime/address.h"

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // Bit-reflected.
constexpr uint32_t WORD_SIZE = sizeof(uint32_t);

/// Divides out the low byte, into which the next data byte has already been mixed.
[[gnu::always_inline]] inline uint32_t shift_byte(uint32_t crc) {
  return crc32_table[crc & 0xFF] ^ (crc >> 8);
}

/// Mixes in four bytes with one load. `bytes` is word aligned.
[[gnu::always_inline]] inline uint32_t feed_word(uint32_t crc, const uint8_t* bytes) {
  uint32_t word;
  memcpy(&word, __builtin_assume_aligned(bytes, sizeof word), sizeof word);
  return shift_byte(shift_byte(shift_byte(shift_byte(crc ^ word))));
}

}  // namespace

std::array<uint32_t, 256> crc32_table;

void crc32_table_build() {
  for (uint32_t value = 0; value < crc32_table.size(); ++value) {
    uint32_t remainder = value;
    for (int bit = 0; bit < 8; ++bit) {
      remainder = (remainder >> 1) ^ ((remainder & 1) != 0 ? CRC32_POLYNOMIAL : 0);
    }
    crc32_table[value] = remainder;
  }
}

uint32_t crc32_update(uint32_t crc, const void* data, uint32_t length) {
  const auto* next = static_cast<const uint8_t*>(data);
  const uint8_t* const end = next + length;
  crc = ~crc;
  while (next != end) {  // Single bytes at either end, and pairs of words between them.
    if (address_of(next) % WORD_SIZE != 0 || static_cast<uint32_t>(end - next) < 2 * WORD_SIZE) {
      crc = shift_byte(crc ^ *next++);
      continue;
    }
    const uint8_t* const words_end = next + align_down<uint32_t>(end - next, 2 * WORD_SIZE);
    do {
      crc = feed_word(feed_word(crc, next), next + WORD_SIZE);
      next += 2 * WORD_SIZE;
    } while (next != words_end);
  }
  return ~crc;
}
