#include "xz/heap.h"

#include "runtime/address.h"

namespace {

constexpr uint32_t HEAP_ALIGN = 8;

}  // namespace

uint32_t heap_start;
uint32_t heap_end;
uint32_t heap_next;
int32_t heap_live_count;

void* heap_alloc(int32_t size) {
  if (size < 0) {
    return nullptr;
  }
  const uint32_t block = align_up(heap_next != 0 ? heap_next : heap_start, HEAP_ALIGN);
  heap_next = block + static_cast<uint32_t>(size);
  if (heap_next > heap_end - 1) {  // An end of 0 wraps to the highest address.
    return nullptr;
  }
  ++heap_live_count;
  return pointer_at(block);
}

void heap_free(void* /*block*/) {
  if (--heap_live_count == 0) {
    heap_next = heap_start;
  }
}
