// The decompressor's heap: a bump allocator over a window that its user sets.

#pragma once

#include <cstdint>

extern uint32_t heap_start;      ///< First byte of the window.
extern uint32_t heap_end;        ///< First byte past the window; 0 sets no bound.
extern uint32_t heap_next;       ///< Next free address; 0 until the first allocation.
extern int32_t heap_live_count;  ///< Blocks taken and not yet released.

/// Returns an 8-byte-aligned block that ends before `heap_end`, or null. A block that does not fit
/// still advances `heap_next`.
[[nodiscard]] void* heap_alloc(int32_t size);

/// Memory only comes back, all at once, when the last live block is released.
void heap_free(void* block);
