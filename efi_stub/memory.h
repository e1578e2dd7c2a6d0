// The firmware's memory map, and pages below 4 GiB. Nothing here prints: the callers report.

#pragma once

#include <cstdint>
#include <utility>

#include "efi_stub/efi_types.h"
#include "efi_stub/stub.h"
#include "runtime/address.h"

constexpr uint32_t HIGHEST_ADDRESS = UINT32_MAX;

/// Room in a fetched map for the descriptors that appear between sizing it and reading it.
constexpr uint32_t MEMMAP_SLACK_DESCS = 32;

/// Rounds up without adding first, which would wrap for the largest sizes.
constexpr uint32_t page_count(uint32_t size) {
  return size / EFI_PAGE_SIZE + (size % EFI_PAGE_SIZE != 0 ? 1 : 0);
}

inline EFI_MEMORY_DESCRIPTOR& descriptor_at(memory_map_record& map, uint32_t offset) {
  return *reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.descriptors() + offset);
}

/// Asks how large the map is. Any other answer than its size becomes EFI_LOAD_ERROR.
[[nodiscard]] EFI_STATUS probe_memory_map(uint32_t& size, uint32_t& desc_size, uint32_t& desc_ver);

/// Reads the map as it is now into an existing record. Allocates nothing.
[[nodiscard]] EFI_STATUS refill_memory_map(memory_map_record& map);

/// Reads the map into a new pool block for the caller. With `publish` it is installed as a
/// configuration table, and first, since installing it may change the map.
[[nodiscard]] EFI_STATUS fetch_memory_map(memory_map_record*& map_out, bool publish);

/// Allocates pages whose last byte lies at or below `max`.
[[nodiscard]] EFI_STATUS alloc_pages_below(uint32_t size, uint32_t& address_out, uint32_t max);

/// Allocates pages, at or above `min`, in the first free region of the map that can hold them and
/// cannot be unplugged. `align` is a power of two. Answers EFI_NOT_FOUND if there is none.
[[nodiscard]] EFI_STATUS alloc_first_fit_pages(uint32_t size, uint32_t align, uint32_t& address_out,
                                               uint32_t min);

/// A size of 0 frees nothing.
void free_pages_sized(uint32_t size, uint32_t address);

/// Owns the pages that hold `size()` bytes, until they are released to the kernel.
class page_block {
 public:
  page_block() = default;
  page_block(uint32_t address, uint32_t size) : address_(address), size_(size) {}
  page_block(const page_block&) = delete;
  page_block& operator=(const page_block&) = delete;
  ~page_block() { free_pages_sized(size_, address_); }

  /// As alloc_pages_below, for an owner that is still empty.
  [[nodiscard]] EFI_STATUS allocate(uint32_t size, uint32_t max);

  /// For a size that needs the same number of pages.
  void resize_in_place(uint32_t size) { size_ = size; }

  void swap(page_block& other) {
    std::swap(address_, other.address_);
    std::swap(size_, other.size_);
  }

  /// Gives up the pages without freeing them, and returns their address.
  uint32_t release() {
    size_ = 0;
    return std::exchange(address_, 0);
  }

  [[nodiscard]] uint32_t address() const { return address_; }
  [[nodiscard]] uint32_t size() const { return size_; }
  [[nodiscard]] uint8_t* data() const { return pointer_at<uint8_t>(address_); }

 private:
  uint32_t address_ = 0;
  uint32_t size_ = 0;
};
