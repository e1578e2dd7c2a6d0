// Reads what the kernel would find after a boot on the fake firmware.

#pragma once

#include <libfdt.h>

#include <optional>
#include <vector>

#include "efi_stub/stub.h"
#include "tests/host/support/fake_firmware.h"

// An empty property gives empty bytes, a missing one nullopt. A missing path makes the offset
// negative, for which fdt_getprop returns null, so that ends as nullopt too. Without a hand-back,
// value() throws.
inline std::optional<bytes> tree_property(const fake_firmware& firmware, const char* path,
                                          const char* name) {
  const void* tree = firmware.handed_back.value().tree;
  int length = 0;
  const void* value = fdt_getprop(tree, fdt_path_offset(tree, path), name, &length);
  return value != nullptr ? std::optional(bytes_at(value, length)) : std::nullopt;
}

// Device tree cells are big-endian: 48 becomes 00 00 00 30.
inline bytes big_endian(uint64_t value, size_t size = 4) {
  const bytes reversed = little_endian(value, size);
  return {reversed.rbegin(), reversed.rend()};
}

/// Whether the tree is sound, packed and reserved, and leads to the system table and to the map.
inline bool tree_is_complete(const fake_firmware& firmware) {
  const auto [destination, tree, size] = firmware.handed_back.value();
  auto* map = firmware.table<memory_map_record>(MEMORY_MAP_TABLE_GUID);
  const auto chosen = [&](const char* name) { return tree_property(firmware, "/chosen", name); };
  const auto address = [](const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); };
  // The header's offsets are read only once fdt_check_full has accepted the tree. The strings
  // block must end exactly at `size`, which leaves no slack. Descriptors start 24 bytes into the
  // map record, and three regions make a map size of 144. A missing property is nullopt and so
  // fails its comparison.
  return firmware.holds_pages(address(tree), 2 * MIB) && fdt_check_full(tree, size) == 0 &&
         size == fdt_off_dt_strings(tree) + fdt_size_dt_strings(tree) &&
         fdt_num_mem_rsv(tree) == 0 &&
         chosen("tavik,uefi-system-table") == big_endian(address(firmware.system), 8) &&
         chosen("tavik,uefi-mmap-start") == big_endian(address(map) + 24, 8) &&
         chosen("tavik,uefi-mmap-size") == big_endian(firmware.regions.size() * 48) &&
         chosen("tavik,uefi-mmap-desc-size") == big_endian(48) &&
         chosen("tavik,uefi-mmap-desc-ver") == big_endian(1);
}
