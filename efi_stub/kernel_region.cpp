#include "efi_stub/kernel_region.h"

#include "efi_stub/console.h"
#include "efi_stub/memory.h"
#include "include/handback.h"
#include "runtime/address.h"

namespace {

constexpr uint32_t KERNEL_BASE_ALIGN = 0x200000;
constexpr uint32_t KERNEL_RESERVE_SIZE = 0x2000000;

// Enough to hold the reservation wherever the block begins.
constexpr uint32_t KERNEL_REGION_SIZE = KERNEL_RESERVE_SIZE + KERNEL_BASE_ALIGN;

// The reservation begins this far above the kernel base. Nothing uses the memory below it, so a
// block that begins up to here still serves the base beneath it.
constexpr uint32_t KERNEL_RESERVE_OFFSET = 0x3000;

constexpr uint32_t KERNEL_ROOM = KERNEL_RESERVE_OFFSET + KERNEL_RESERVE_SIZE - KERNEL_LOAD_OFFSET;

uint32_t choose_kernel_base(uint32_t block) {
  if (block % KERNEL_BASE_ALIGN <= KERNEL_RESERVE_OFFSET) {
    return align_down(block, KERNEL_BASE_ALIGN);
  }
  const uint32_t kernel_base = align_up(block, KERNEL_BASE_ALIGN);
  stub_print(LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", block,
             kernel_base);
  return kernel_base;
}

}  // namespace

EFI_STATUS reserve_kernel_region(uint32_t& image_addr, uint32_t& reserve_addr,
                                 uint32_t& reserve_size) {
  uint32_t block = 0;
  const EFI_STATUS status = kernel_memory_size() <= KERNEL_ROOM
                                ? alloc_first_fit_pages(KERNEL_REGION_SIZE, EFI_PAGE_SIZE, block, 0)
                                : EFI_OUT_OF_RESOURCES;
  if (status != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }
  const uint32_t kernel_base = choose_kernel_base(block);
  reserve_addr = kernel_base + KERNEL_RESERVE_OFFSET;
  reserve_size = KERNEL_RESERVE_SIZE;
  image_addr = kernel_base + KERNEL_LOAD_OFFSET;

  const uint32_t reserve_end = reserve_addr + reserve_size;
  free_pages_sized(reserve_addr - block, block);
  free_pages_sized(block + KERNEL_REGION_SIZE - reserve_end, reserve_end);
  stub_print(LOG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", image_addr,
             reserve_addr);
  return EFI_SUCCESS;
}
