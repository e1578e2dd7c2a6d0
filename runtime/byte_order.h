// Loads of numbers from any byte boundary. They go byte by byte: older cores cannot load an
// unaligned word, and no core can from strongly ordered memory.

#pragma once

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are shared as they lie");

inline uint16_t load_le16(const void* pointer) {
  const auto* bytes = static_cast<const uint8_t*>(pointer);
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t load_le32(const void* pointer) {
  const auto* bytes = static_cast<const uint8_t*>(pointer);
  return load_le16(bytes) | uint32_t{load_le16(bytes + 2)} << 16;
}

inline uint32_t load_be32(const void* pointer) {
  const auto* bytes = static_cast<const uint8_t*>(pointer);
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

constexpr uint32_t to_be32(uint32_t value) { return __builtin_bswap32(value); }
constexpr uint64_t to_be64(uint64_t value) { return __builtin_bswap64(value); }
