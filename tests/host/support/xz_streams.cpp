/*
 * Assembles .xz streams from recipes and runs the decompressor on them inside a poisoned heap
 * window. A stream is built from its header, blocks, index and footer, and each CRC is taken over
 * the bytes as the recipe bent them, so that a deliberate error is not hidden behind a CRC
 * mismatch. Decoding first resets the heap globals and the error list, which outlive a run.
 */
#include "tests/host/support/xz_streams.h"

#include <sanitizer/asan_interface.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/address.h"
#include "xz/heap.h"
#include "xz/xz_decompress.h"

namespace {

bytes crc_of(const bytes& data) { return little_endian(crc32_z(0, data.data(), data.size())); }

// Seven bits go in each byte, lowest first, with the top bit set on all but the last: 300 becomes
// AC 02.
bytes varint(uint64_t value) {
  bytes groups;
  for (; value >= 0x80; value >>= 7) {
    groups.push_back(static_cast<uint8_t>(value | 0x80));
  }
  return groups + bytes{static_cast<uint8_t>(value)};
}

bytes padded(const bytes& data, uint8_t filler = 0) {
  // The unsigned negation wraps, so the remainder is the distance to the next multiple of 4: 5
  // bytes get 3 more, 8 get none.
  return data + bytes(-data.size() % 4, filler);
}

std::vector<std::string> errors;

}  // namespace

bytes build_stream_header(const bytes& flags) {
  return bytes{0xFD, '7', 'z', 'X', 'Z', 0} + flags + crc_of(flags);
}

bytes build_block_header(const bytes& fields) {
  bytes header = padded(bytes{0} + fields);
  // Set before the CRC, which covers it but is not counted in it: the default four field bytes pad
  // to 8, stored as 2.
  header[0] = static_cast<uint8_t>(header.size() / 4);
  return header + crc_of(header);
}

bytes build_stream(const stream_recipe& recipe) {
  bytes stream = build_stream_header(recipe.flags);
  bytes records = varint(recipe.blocks.size());
  for (const block_recipe& block : recipe.blocks) {
    const bytes header = build_block_header(block.header);
    const bytes check = recipe.flags[1] != 0 ? crc_of(block.plain) : bytes{};
    stream = stream + header + padded(block.data, block.padding) + check;
    // The recorded size leaves out the block's padding.
    records = records + varint(header.size() + block.data.size() + check.size()) +
              varint(block.plain.size());
  }
  const bytes index = padded(bytes{0} + recipe.index.value_or(records), recipe.index_padding);
  // The format stores the index size, CRC included, in words less one. That equals the words
  // without the CRC.
  const bytes footer = little_endian(index.size() / 4 + recipe.backward_size_error) +
                       recipe.footer_flags.value_or(recipe.flags);
  return stream + index + crc_of(index) + crc_of(footer) + footer + bytes{'Y', 'Z'};
}

void set_heap(uint32_t size) {
  static const low_memory window(0x20000);
  // An earlier, smaller heap may have left poison where memset now writes. `size` must not exceed
  // the window.
  ASAN_UNPOISON_MEMORY_REGION(pointer_at(window.start), window.size);
  memset(pointer_at(window.start), 0xA5, size);  // No record may count on starting out as zeros.
  ASAN_POISON_MEMORY_REGION(pointer_at(window.start + size), window.size - size);
  heap_start = window.start;
  heap_end = window.start + size;
  heap_next = 0;
  heap_live_count = 0;
}

decoded decode(const bytes& stream, size_t capacity, uint32_t heap_size) {
  const auto in = std::make_unique<uint8_t[]>(stream.size());
  const auto out = std::make_unique<uint8_t[]>(capacity);
  std::copy(stream.begin(), stream.end(), in.get());
  set_heap(heap_size);
  errors.clear();
  const int result =
      xz_decompress_oneshot(in.get(), stream.size(), out.get(), capacity, [](const char* message) {
        require(heap_live_count == 0, "the heap is not empty when the error is reported");
        errors.emplace_back(message);
      });
  // This pairing is what makes errors[0] valid below.
  require(result == 0 ? errors.empty() : result == -1 && errors.size() == 1,
          "the result does not match the errors reported");
  require(heap_live_count == 0, "the heap is not empty");
  return {result == 0 ? "" : errors[0], bytes_at(out.get(), capacity)};
}
