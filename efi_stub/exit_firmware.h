// Leaves boot services, and moves the runtime services to their virtual addresses.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"
#include "efi_stub/firmware.h"
#include "efi_stub/stub.h"

/// Room for the descriptors that SetVirtualAddressMap is given. Empty under "novamap".
struct runtime_map_buffer {
  pool_ptr<uint8_t> descriptors;
  uint32_t capacity = 0;  ///< In bytes.
  uint32_t desc_size = 0;
  uint32_t desc_ver = 0;
};

struct final_map_context {
  memory_map_record* final_map = nullptr;
  runtime_map_buffer runtime_map;
  uint32_t runtime_count = 0;
  void* handover_tree = nullptr;
};

/// Is shown each memory map that may become the final one. It may not call a boot service.
using final_map_callback = EFI_STATUS (*)(memory_map_record& map, final_map_context& context);

/// Makes room for as many descriptors as the whole memory map has now.
[[nodiscard]] EFI_STATUS alloc_runtime_map(runtime_map_buffer& runtime_map);

/// Gives the runtime regions their virtual addresses, and records the map in the handover tree.
[[nodiscard]] EFI_STATUS on_final_memory_map(memory_map_record& map, final_map_context& context);

/// Publishes the final memory map and exits boot services, trying again once if the map has changed
/// meanwhile. Once the exit has been tried the map stays published, whatever the outcome.
[[nodiscard]] EFI_STATUS leave_boot_services(EFI_HANDLE image, final_map_context& context,
                                             final_map_callback callback);

/// For after the exit. If the firmware refuses, each runtime region's virtual start in the final
/// map becomes all ones.
void set_virtual_address_map(final_map_context& context);
