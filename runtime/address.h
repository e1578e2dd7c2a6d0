// Conversions between pointers and 32-bit physical addresses.
//
// Addresses are uint32_t everywhere, so that they wrap in the host tests as they do on the target.

#pragma once

#include <cstdint>

template <typename T = void>
T* pointer_at(uint32_t address) {
  return reinterpret_cast<T*>(uintptr_t{address});
}

inline uint32_t address_of(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

/// `alignment` is a power of two.
template <typename T>
constexpr T align_down(T value, uint32_t alignment) {
  return value & ~static_cast<T>(alignment - 1);
}

/// `alignment` is a power of two. Wraps in the width of T.
template <typename T>
constexpr T align_up(T value, uint32_t alignment) {
  return align_down<T>(value + (alignment - 1), alignment);
}
