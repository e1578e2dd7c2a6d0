// The numbers of the file format and of the memory around the running image, for assembly and the
// linker script. docs/internals.md draws both.

#pragma once

#include "include/handback.h"

// The boot header and the parameter table, which boot loaders read.
#define BOOT_HEADER_MAGIC 0x016F2818
#define BOOT_HEADER_ENDIAN 0x04030201
#define PARAM_TABLE_PRESENT 0x45454545
#define PARAM_TAG_KERNEL_SIZES 0x5A534C4B

// The file as firmware sees it.
#define IMAGE_HEADERS_SIZE 0x1000  // The entry code follows the headers.
#define PE_SECTION_ALIGN 0x1000
#define PE_FILE_ALIGN 0x200

// Above the image lie its zero-initialised data, the stack, and the heap.
#define BOOT_STACK_SIZE 0x1000
#define BOOT_HEAP_SIZE 0x10000

// Below the kernel lies the section table, which makes a window from there upward cacheable.
#define SECTION_SHIFT 20
#define SECTION_SIZE (1 << SECTION_SHIFT)
#define SECTION_MAP_SIZE 0x4000
#define CACHED_WINDOW_SIZE 0x10000000

// An image in the kernel's way moves to the kernel's end plus the margin, rounded down.
#define RELOCATION_MARGIN 0x900
#define RELOCATION_ALIGN 0x100
#define RELOCATION_STEP 32  // Bytes copied at a time, and so the alignment that a move keeps.

#define HYP_VECTORS_ALIGN 32

/// Bit 0 of the kernel destination in r4: this image has yet to turn the caches on.
#define CACHES_NOT_ON 1
