#include "boot/ram_start.h"

#include <libfdt.h>

#include <algorithm>
#include <cstring>

#include "runtime/address.h"
#include "runtime/byte_order.h"
#include "runtime/tree_check.h"

namespace {

constexpr uint32_t RAM_START_ALIGN = 0x200000;
constexpr uint32_t MAX_CELLS = 2;

/// How many cells an address and a size take.
struct cell_counts {
  uint32_t address;
  uint32_t size;

  [[nodiscard]] uint32_t entry() const { return address + size; }
};

/// The whole cells of a property. They are null if it does not exist.
struct cell_list {
  const fdt32_t* cells;
  uint32_t count;
};

struct ram_range {
  uint32_t base;
  uint64_t end;
};

cell_list find_cells(const void* fdt, int node, const char* name) {
  int length = 0;
  const auto* cells = static_cast<const fdt32_t*>(fdt_getprop(fdt, node, name, &length));
  return {cells, cells != nullptr ? static_cast<uint32_t>(length / sizeof *cells) : 0};
}

uint32_t root_cells_count(const void* fdt, const char* name) {
  const cell_list list = find_cells(fdt, fdt_path_offset(fdt, "/"), name);
  return list.count > 0 ? load_be32(list.cells) : 1;
}

bool is_supported(uint32_t cell_count) { return cell_count >= 1 && cell_count <= MAX_CELLS; }

uint64_t read_cells_u64(const fdt32_t* cells, uint32_t count) {
  const uint64_t first = load_be32(cells);
  return count > 1 ? first << 32 | load_be32(cells + 1) : first;
}

/// Returns false for an entry that is empty or starts at or above 4 GiB.
bool read_range(const fdt32_t* entry, const cell_counts& counts, ram_range& range) {
  const uint64_t base = read_cells_u64(entry, counts.address);
  const uint64_t size = read_cells_u64(entry + counts.address, counts.size);
  range = {static_cast<uint32_t>(base), base + size};
  return size != 0 && base <= UINT32_MAX;
}

/// Reads no further than the value goes: it may lack its NUL, and the tree may end with it.
bool is_memory_node(const void* fdt, int node) {
  int length = 0;
  const auto* type = static_cast<const char*>(fdt_getprop(fdt, node, "device_type", &length));
  return type != nullptr && static_cast<size_t>(length) >= strlen("memory") &&
         strncmp(type, "memory", length) == 0;
}

/// The entries that describe a memory node's banks; none for any other node.
cell_list find_banks(const void* fdt, int node) {
  if (!is_memory_node(fdt, node)) {
    return {};
  }
  const cell_list usable = find_cells(fdt, node, "tavik,usable-memory");
  return usable.cells != nullptr ? usable : find_cells(fdt, node, "reg");
}

/// `usable` is null if all RAM may be used.
uint32_t search_banks(uint32_t guess, const void* fdt, const cell_counts& counts,
                      const ram_range* usable) {
  uint32_t lowest = UINT32_MAX;
  for (int node = -1; (node = fdt_next_node(fdt, node, nullptr)) >= 0;) {
    const cell_list banks = find_banks(fdt, node);
    if (banks.cells == nullptr) {
      continue;
    }
    for (uint32_t at = 0; banks.count - at >= counts.entry(); at += counts.entry()) {
      ram_range bank;
      if (!read_range(banks.cells + at, counts, bank)) {
        continue;
      }
      if (usable != nullptr) {
        bank.base = std::max(bank.base, usable->base);
        if (bank.base >= bank.end || bank.base >= usable->end) {
          continue;
        }
      } else if (bank.base <= guess && guess < bank.end) {
        return guess;
      }
      lowest = std::min(lowest, bank.base);
    }
  }
  // Rounding wraps if no bank was found, or only one in the last 2 MiB below 4 GiB.
  const uint32_t rounded = align_up(lowest, RAM_START_ALIGN);
  return rounded >= lowest ? rounded : guess;
}

}  // namespace

uint32_t dt_ram_start(uint32_t guess, const void* fdt) {
  if (fdt == nullptr || load_be32(fdt) != FDT_MAGIC || !tree_is_walkable(fdt)) {
    return guess;
  }
  const cell_counts counts{.address = root_cells_count(fdt, "#address-cells"),
                           .size = root_cells_count(fdt, "#size-cells")};
  if (!is_supported(counts.address) || !is_supported(counts.size)) {
    return guess;
  }
  const cell_list limit =
      find_cells(fdt, fdt_path_offset(fdt, "/chosen"), "tavik,usable-memory-range");
  const bool limited = limit.count >= counts.entry();
  ram_range usable;
  if (limited && !read_range(limit.cells, counts, usable)) {
    return guess;
  }
  return search_banks(guess, fdt, counts, limited ? &usable : nullptr);
}
