// The decompression driver. It and the decoder reach their globals through the global offset
// table, so entry.S patches that table and clears the zero-initialised data first.

#include <cstdint>

#include "boot/boot_print.h"
#include "include/boot_fatal.h"
#include "runtime/address.h"
#include "runtime/byte_order.h"
#include "xz/heap.h"
#include "xz/xz_decompress.h"

// The .xz stream and, as the last four bytes, the kernel's unpacked size.
extern const uint8_t payload_start[];
extern const uint8_t payload_end[];

/// Returns only when the whole kernel lies at `destination` and has passed every check.
extern "C" void unpack_kernel(uint8_t* destination, uint32_t heap_window_start,
                              uint32_t heap_window_end) {
  heap_start = heap_window_start;
  heap_end = heap_window_end;
  const uint32_t payload_size = address_of(payload_end) - address_of(payload_start);
  // Room was made for this much. Beyond it may lie the moved image itself.
  const uint32_t capacity = load_le32(payload_start + payload_size - sizeof capacity);

  boot_print("Uncompressing Tavik...");
  xz_decompress_oneshot(payload_start, payload_size, destination, capacity, boot_fatal);
  boot_print(" done, booting the kernel.\n");
}
