#include "efi_stub/exit_firmware.h"

#include <libfdt.h>

#include <cstring>

#include "efi_stub/memory.h"
#include "efi_stub/pci.h"
#include "runtime/address.h"
#include "runtime/byte_order.h"

namespace {

constexpr uint32_t RUNTIME_VIRT_BASE = 0x20000000;

// A region keeps its offset within a granule, so that a kernel with pages this large can map it.
constexpr uint32_t RUNTIME_GRANULE = 0x10000;
constexpr uint32_t RUNTIME_LARGE_GRANULE = 0x200000;

bool is_runtime(const EFI_MEMORY_DESCRIPTOR& region) {
  return (region.Attribute & EFI_MEMORY_RUNTIME) != 0;
}

/// Places `region` at or above `virtual_base`, and returns its virtual end.
uint64_t place_region(EFI_MEMORY_DESCRIPTOR& region, uint64_t virtual_base) {
  const uint64_t offset = region.PhysicalStart % RUNTIME_GRANULE;
  const uint64_t size = region.NumberOfPages * EFI_PAGE_SIZE + offset;
  const bool large =
      region.PhysicalStart % RUNTIME_LARGE_GRANULE == 0 && size >= RUNTIME_LARGE_GRANULE;
  virtual_base = align_up(virtual_base, large ? RUNTIME_LARGE_GRANULE : RUNTIME_GRANULE);
  region.VirtualStart = virtual_base + offset;
  return virtual_base + size;
}

/// Returns false if the runtime regions do not fit `runtime_map`.
bool build_runtime_map(memory_map_record& map, runtime_map_buffer& runtime_map, uint32_t& count) {
  count = 0;
  uint64_t virtual_base = RUNTIME_VIRT_BASE;
  for (uint32_t offset = 0; offset < map.map_size; offset += map.desc_size) {
    EFI_MEMORY_DESCRIPTOR& region = descriptor_at(map, offset);
    if (!is_runtime(region)) {
      continue;
    }
    region.VirtualStart = region.PhysicalStart;
    if (stub_options.novamap) {
      continue;
    }
    const uint32_t used = count * map.desc_size;
    if (map.desc_size > runtime_map.capacity - used) {
      return false;
    }
    virtual_base = place_region(region, virtual_base);
    memcpy(runtime_map.descriptors.get() + used, &region, map.desc_size);
    ++count;
  }
  return true;
}

/// Overwrites the placeholders in place: the tree is packed.
bool record_map_in_tree(void* tree, memory_map_record& map) {
  const uint64_t start = to_be64(address_of(map.descriptors()));
  const uint32_t size = to_be32(map.map_size);
  const uint32_t desc_size = to_be32(map.desc_size);
  const uint32_t desc_ver = to_be32(map.desc_ver);
  const int chosen = fdt_path_offset(tree, "/chosen");
  return chosen >= 0 &&
         fdt_setprop_inplace(tree, chosen, CHOSEN_MMAP_START, &start, sizeof start) == 0 &&
         fdt_setprop_inplace(tree, chosen, CHOSEN_MMAP_SIZE, &size, sizeof size) == 0 &&
         fdt_setprop_inplace(tree, chosen, CHOSEN_MMAP_DESC_SIZE, &desc_size, sizeof desc_size) ==
             0 &&
         fdt_setprop_inplace(tree, chosen, CHOSEN_MMAP_DESC_VER, &desc_ver, sizeof desc_ver) == 0;
}

}  // namespace

EFI_STATUS alloc_runtime_map(runtime_map_buffer& runtime_map) {
  if (const EFI_STATUS status =
          probe_memory_map(runtime_map.capacity, runtime_map.desc_size, runtime_map.desc_ver)) {
    return status;
  }
  return runtime_map.descriptors.allocate(EfiLoaderData, runtime_map.capacity);
}

EFI_STATUS on_final_memory_map(memory_map_record& map, final_map_context& context) {
  context.final_map = &map;
  const bool recorded = build_runtime_map(map, context.runtime_map, context.runtime_count) &&
                        record_map_in_tree(context.handover_tree, map);
  return recorded ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

EFI_STATUS leave_boot_services(EFI_HANDLE image, final_map_context& context,
                               final_map_callback callback) {
  if (stub_options.disable_early_pci_dma) {
    disable_pci_bridge_mastering();
  }
  memory_map_record* map = nullptr;
  if (const EFI_STATUS status = fetch_memory_map(map, /*publish=*/true)) {
    return status;
  }
  if (const EFI_STATUS status = callback(*map, context)) {
    withdraw_table(MEMORY_MAP_TABLE_GUID, map);
    return status;
  }
  if (const EFI_STATUS status = boot_services().ExitBootServices(image, map->map_key);
      status != EFI_INVALID_PARAMETER) {
    return status;
  }

  // An event changed the map. After a first try, only these two services may be called.
  if (const EFI_STATUS status = refill_memory_map(*map)) {
    return status;
  }
  if (const EFI_STATUS status = callback(*map, context)) {
    return status;
  }
  return boot_services().ExitBootServices(image, map->map_key);
}

void set_virtual_address_map(final_map_context& context) {
  const runtime_map_buffer& runtime_map = context.runtime_map;
  if (runtime_services().SetVirtualAddressMap(context.runtime_count * runtime_map.desc_size,
                                              runtime_map.desc_size, runtime_map.desc_ver,
                                              runtime_map.descriptors.get()) == EFI_SUCCESS) {
    return;
  }
  memory_map_record& map = *context.final_map;
  for (uint32_t offset = 0; offset < map.map_size; offset += map.desc_size) {
    if (EFI_MEMORY_DESCRIPTOR& region = descriptor_at(map, offset); is_runtime(region)) {
      region.VirtualStart = UINT64_MAX;
    }
  }
}
