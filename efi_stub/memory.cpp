#include "efi_stub/memory.h"

#include <algorithm>

#include "efi_stub/firmware.h"

namespace {

constexpr uint32_t ADDRESS_SPACE_PAGES = page_count(HIGHEST_ADDRESS);

/// Whether `pages` pages from `start` are free for good, and have 32-bit addresses.
bool can_hold(const EFI_MEMORY_DESCRIPTOR& region, uint64_t start, uint32_t pages) {
  const uint64_t end = start / EFI_PAGE_SIZE + pages;
  return region.Type == EfiConventionalMemory &&
         (region.Attribute & EFI_MEMORY_HOT_PLUGGABLE) == 0 && end <= ADDRESS_SPACE_PAGES &&
         end <= region.PhysicalStart / EFI_PAGE_SIZE + region.NumberOfPages;
}

EFI_STATUS alloc_pages(EFI_ALLOCATE_TYPE how, uint32_t size, EFI_PHYSICAL_ADDRESS address,
                       uint32_t& address_out) {
  const EFI_STATUS status =
      boot_services().AllocatePages(how, EfiLoaderData, page_count(size), &address);
  if (status == EFI_SUCCESS) {
    address_out = static_cast<uint32_t>(address);
  }
  return status;
}

}  // namespace

EFI_STATUS probe_memory_map(uint32_t& size, uint32_t& desc_size, uint32_t& desc_ver) {
  UINTN key = 0;
  size = 0;
  const EFI_STATUS status =
      boot_services().GetMemoryMap(&size, nullptr, &key, &desc_size, &desc_ver);
  return status == EFI_BUFFER_TOO_SMALL ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

EFI_STATUS refill_memory_map(memory_map_record& map) {
  map.map_size = map.buffer_size;
  return boot_services().GetMemoryMap(&map.map_size, map.descriptors(), &map.map_key,
                                      &map.desc_size, &map.desc_ver);
}

EFI_STATUS fetch_memory_map(memory_map_record*& map_out, bool publish) {
  uint32_t size = 0;
  uint32_t desc_size = 0;
  uint32_t desc_ver = 0;
  if (const EFI_STATUS status = probe_memory_map(size, desc_size, desc_ver)) {
    return status;
  }
  size += MEMMAP_SLACK_DESCS * desc_size;
  pool_ptr<memory_map_record> map;
  if (const EFI_STATUS status = map.allocate(publish ? EfiACPIReclaimMemory : EfiLoaderData,
                                             sizeof(memory_map_record) + size)) {
    return status;
  }
  map->buffer_size = size;
  if (publish) {
    if (const EFI_STATUS status =
            boot_services().InstallConfigurationTable(&MEMORY_MAP_TABLE_GUID, map.get())) {
      return status;
    }
  }
  const EFI_STATUS status = refill_memory_map(*map);
  if (status == EFI_SUCCESS) {
    map_out = map.release();
  } else if (publish) {
    withdraw_table(MEMORY_MAP_TABLE_GUID, map.release());
  }
  return status;
}

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t& address_out, uint32_t max) {
  // For the highest address both steps wrap, and so cancel.
  const uint32_t ceiling = align_down(max + 1, EFI_PAGE_SIZE) - 1;
  return alloc_pages(AllocateMaxAddress, size, ceiling, address_out);
}

EFI_STATUS alloc_first_fit_pages(uint32_t size, uint32_t align, uint32_t& address_out,
                                 uint32_t min) {
  memory_map_record* fetched = nullptr;
  if (const EFI_STATUS status = fetch_memory_map(fetched, /*publish=*/false)) {
    return status;
  }
  const pool_ptr<memory_map_record> map(fetched);
  const uint32_t count = map->map_size / map->desc_size;
  for (uint32_t i = 0; i < count; ++i) {
    const EFI_MEMORY_DESCRIPTOR& region = descriptor_at(*map, i * map->desc_size);
    const uint64_t start =
        align_up(std::max<uint64_t>(region.PhysicalStart, min), std::max(align, EFI_PAGE_SIZE));
    if (can_hold(region, start, page_count(size)) &&
        alloc_pages(AllocateAddress, size, start, address_out) == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void free_pages_sized(uint32_t size, uint32_t address) {
  if (size != 0) {
    boot_services().FreePages(address, page_count(size));
  }
}

EFI_STATUS page_block::allocate(uint32_t size, uint32_t max) {
  const EFI_STATUS status = alloc_pages_below(size, address_, max);
  if (status == EFI_SUCCESS) {
    size_ = size;
  }
  return status;
}
