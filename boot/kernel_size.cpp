// Tells the UEFI stub how large the kernel is.

#include "include/handback.h"
#include "runtime/byte_order.h"

// Hidden symbols are addressed relative to the program counter, not through the offset table.
[[gnu::visibility("hidden")]] extern const uint8_t unpacked_size_word[];
[[gnu::visibility("hidden")]] extern const uint32_t kernel_bss_size_word;

uint64_t kernel_memory_size() {
  return uint64_t{load_le32(unpacked_size_word)} + kernel_bss_size_word;
}
