// What the UEFI stub and the boot code agree on. Assembly and the linker script include it too.

#pragma once

/// The kernel is unpacked this far above the start of RAM, or above the stub's kernel base.
#define KERNEL_LOAD_OFFSET 0x8000

#ifndef __ASSEMBLER__

#include <cstdint>

extern "C" {

/// The memory that the kernel needs: its unpacked size plus its zero-initialised data.
uint64_t kernel_memory_size();

/// Unpacks the kernel to `destination` and enters it with `tree`. Boot services must have ended.
/// The stub owns the 16 KiB below `destination` as well, which may become a section table.
[[noreturn]] void uefi_continue_boot(uint32_t destination, const void* tree, uint32_t tree_size);

}  // extern "C"

#endif
