#include "boot/ram_start.h"

#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "runtime/address.h"
#include "runtime/byte_order.h"

namespace {

constexpr uint32_t RAM_START_ALIGN = 0x200000;
constexpr uint32_t MAX_CELLS = 2;

using cell_list = std::span<const fdt32_t>;

/// How many cells an address and a size take.
struct cell_counts {
  uint32_t address;
  uint32_t size;

  [[nodiscard]] uint32_t entry() const { return address + size; }
};

struct ram_range {
  uint32_t base;
  uint64_t end;
};

/// The whole cells of a property, if the node and the property exist.
std::optional<cell_list> find_cells(const void* fdt, int node, const char* name) {
  int length = 0;
  const void* value = node >= 0 ? fdt_getprop(fdt, node, name, &length) : nullptr;
  if (value == nullptr) {
    return std::nullopt;
  }
  return cell_list(static_cast<const fdt32_t*>(value), length / sizeof(fdt32_t));
}

uint32_t root_cells_count(const void* fdt, const char* name) {
  const auto cells = find_cells(fdt, fdt_path_offset(fdt, "/"), name);
  return cells && !cells->empty() ? load_be32(cells->data()) : 1;
}

bool is_supported(uint32_t cell_count) { return cell_count >= 1 && cell_count <= MAX_CELLS; }

uint64_t read_cells_u64(const fdt32_t* cells, uint32_t count) {
  const uint64_t first = load_be32(cells);
  return count > 1 ? first << 32 | load_be32(cells + 1) : first;
}

/// The first entry of `cells`, unless it is empty or starts at or above 4 GiB.
std::optional<ram_range> read_range(cell_list cells, cell_counts counts) {
  const uint64_t base = read_cells_u64(cells.data(), counts.address);
  const uint64_t size = read_cells_u64(cells.data() + counts.address, counts.size);
  if (size == 0 || base > UINT32_MAX) {
    return std::nullopt;
  }
  return ram_range{static_cast<uint32_t>(base), base + size};
}

/// The entries that describe a memory node's banks; none for any other node.
cell_list find_banks(const void* fdt, int node) {
  const auto* type = static_cast<const char*>(fdt_getprop(fdt, node, "device_type", nullptr));
  if (type == nullptr || strcmp(type, "memory") != 0) {
    return {};
  }
  if (const auto usable = find_cells(fdt, node, "tavik,usable-memory")) {
    return *usable;
  }
  return find_cells(fdt, node, "reg").value_or(cell_list{});
}

uint32_t search_banks(uint32_t guess, const void* fdt, cell_counts counts,
                      const std::optional<ram_range>& usable) {
  uint32_t lowest = UINT32_MAX;
  for (int node = fdt_next_node(fdt, -1, nullptr); node >= 0;
       node = fdt_next_node(fdt, node, nullptr)) {
    for (cell_list cells = find_banks(fdt, node); cells.size() >= counts.entry();
         cells = cells.subspan(counts.entry())) {
      const auto bank = read_range(cells, counts);
      if (!bank) {
        continue;
      }
      uint32_t start = bank->base;
      if (usable) {
        start = std::max(start, usable->base);
        if (start >= std::min(bank->end, usable->end)) {
          continue;
        }
      } else if (bank->base <= guess && guess < bank->end) {
        return guess;
      }
      lowest = std::min(lowest, start);
    }
  }
  // Rounding wraps if no bank was found, or only one in the last 2 MiB below 4 GiB.
  const uint32_t rounded = align_up(lowest, RAM_START_ALIGN);
  return rounded >= lowest ? rounded : guess;
}

}  // namespace

uint32_t dt_ram_start(uint32_t guess, const void* fdt) {
  if (fdt == nullptr || load_be32(fdt) != FDT_MAGIC) {
    return guess;
  }
  const cell_counts counts{.address = root_cells_count(fdt, "#address-cells"),
                           .size = root_cells_count(fdt, "#size-cells")};
  if (!is_supported(counts.address) || !is_supported(counts.size)) {
    return guess;
  }
  std::optional<ram_range> usable;
  const auto cells = find_cells(fdt, fdt_path_offset(fdt, "/chosen"), "tavik,usable-memory-range");
  if (cells && cells->size() >= counts.entry()) {
    usable = read_range(*cells, counts);
    if (!usable) {
      return guess;
    }
  }
  return search_banks(guess, fdt, counts, usable);
}
