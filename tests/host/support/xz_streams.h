// Builds .xz streams that no encoder would write, with their CRCs right, and decodes them with
// every promise of the decompressor checked.

#pragma once

#include <optional>
#include <string>

#include "tests/host/support/basics.h"

struct block_recipe {
  bytes data;   ///< LZMA2 chunks and their end byte.
  bytes plain;  ///< What they stand for, which the check and the index describe.
  bytes header = {0x00, 0x21, 0x01, 0x00};  ///< From the flags on: LZMA2 with a 4 KiB dictionary.
  uint8_t padding = 0;
};

struct stream_recipe {
  std::vector<block_recipe> blocks = {};
  bytes flags = {0x00, 0x01};       ///< CRC32.
  std::optional<bytes> index = {};  ///< In place of the true count and records.
  uint8_t index_padding = 0;
  int backward_size_error = 0;
  std::optional<bytes> footer_flags = {};
};

bytes build_stream_header(const bytes& flags);
bytes build_block_header(const bytes& fields);
bytes build_stream(const stream_recipe& recipe);

struct decoded {
  std::string error;  ///< Empty for success.
  bytes output;       ///< The whole destination.
};

/// Gives the decoder a new heap window.
void set_heap(uint32_t size);

/// Decodes from and to buffers of exact size, for the sanitizer to watch their ends.
decoded decode(const bytes& stream, size_t capacity, uint32_t heap_size = 0x10000);
