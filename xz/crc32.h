// The CRC-32 of IEEE 802.3, which guards every piece of an .xz stream.

#pragma once

#include <array>
#include <cstdint>

/// Built at run time: that costs less than carrying 1 KiB in the image.
extern std::array<uint32_t, 256> crc32_table;

void crc32_table_build();

/// Continues `crc` over `length` bytes; 0 starts a new one. Needs the table built.
[[nodiscard]] uint32_t crc32_update(uint32_t crc, const void* data, uint32_t length);
