// Each step below answers XZD_DONE when its piece of the stream has passed and it has named the
// next step, XZD_CONTINUE when a buffer ran out, or the failure.

#include "xz/container.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "runtime/byte_order.h"
#include "xz/crc32.h"
#include "xz/heap.h"
#include "xz/lzma2.h"

namespace {

constexpr uint8_t xz_stream_magic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t xz_footer_magic[] = {'Y', 'Z'};

struct stream_flags {
  uint8_t reserved;
  uint8_t check_type;
};

struct stream_header {
  uint8_t magic[sizeof xz_stream_magic];
  stream_flags flags;
  uint8_t flags_crc32[4];
};

struct stream_footer {
  uint8_t crc32[4];  // Of the two fields that follow.
  uint8_t backward_size[4];
  stream_flags flags;
  uint8_t magic[sizeof xz_footer_magic];
};

constexpr uint32_t CHECK_CRC32 = 1;  // The only type below it is "none".
constexpr uint32_t CRC32_SIZE = 4;
constexpr uint32_t STREAM_ALIGN = 4;  // Blocks and the index are padded to it and sized in it.
constexpr uint8_t INDEX_INDICATOR = 0x00;
constexpr uint64_t SIZE_UNDECLARED = UINT64_MAX;

constexpr uint8_t BLOCK_HAS_TWO_FILTERS = 0x01;
constexpr uint8_t BLOCK_UNSUPPORTED_FLAGS = 0x3E;  // More filters, and the reserved bits.
constexpr uint8_t BLOCK_HAS_COMPRESSED_SIZE = 0x40;
constexpr uint8_t BLOCK_HAS_UNCOMPRESSED_SIZE = 0x80;

constexpr uint8_t VARINT_MORE = 0x80;
constexpr uint32_t VARINT_GROUP_BITS = 7;
constexpr uint32_t VARINT_MAX_BITS = 63;

xzd_result go_to(xzd_state& decoder, xzd_step next) {
  decoder.sequence = next;
  return XZD_DONE;
}

bool crc32_matches(const void* data, uint32_t length, const uint8_t* field) {
  return crc32_update(0, data, length) == load_le32(field);
}

void digest_add_block(xzd_digest& digest, uint64_t uncompressed_size) {
  digest.uncompressed_total += uncompressed_size;
  digest.crc32 = crc32_update(digest.crc32, &digest, sizeof digest);
}

/// Reads a multibyte integer from `bytes`, between `position` and `limit`, into `varint`.
xzd_result xzd_read_varint(xzd_state& decoder, const uint8_t* bytes, uint32_t& position,
                           uint32_t limit) {
  if (decoder.bit_pos == 0) {
    decoder.varint = 0;
  }
  while (position < limit) {
    const uint8_t byte = bytes[position++];
    decoder.varint |= static_cast<uint64_t>(byte & (VARINT_MORE - 1U)) << decoder.bit_pos;
    if ((byte & VARINT_MORE) == 0) {
      if (byte == 0 && decoder.bit_pos != 0) {
        return XZD_CORRUPT;  // Not the shortest encoding.
      }
      decoder.bit_pos = 0;
      return XZD_DONE;
    }
    decoder.bit_pos += VARINT_GROUP_BITS;
    if (decoder.bit_pos == VARINT_MAX_BITS) {
      return XZD_CORRUPT;
    }
  }
  return XZD_CONTINUE;
}

/// Returns true once the scratch holds `scratch_wanted` bytes.
bool xzd_fill_scratch(xzd_state& decoder, xzd_io& io) {
  const uint32_t count = std::min(io.input_left(), decoder.scratch_wanted - decoder.scratch_pos);
  memcpy(decoder.scratch + decoder.scratch_pos, io.input + io.input_pos, count);
  io.input_pos += count;
  decoder.scratch_pos += count;
  if (decoder.scratch_pos != decoder.scratch_wanted) {
    return false;
  }
  decoder.scratch_pos = 0;
  return true;
}

/// Consumes the zeros that pad a piece, of whose size only the low bits matter.
xzd_result read_padding(xzd_io& io, uint32_t size) {
  for (; size % STREAM_ALIGN != 0; ++size) {
    if (io.input_left() == 0) {
      return XZD_CONTINUE;
    }
    if (io.take_byte() != 0) {
      return XZD_CORRUPT;
    }
  }
  return XZD_DONE;
}

/// Compares the next four bytes with the running CRC32, and starts a new one.
xzd_result read_crc32_field(xzd_state& decoder, xzd_io& io) {
  for (; decoder.bit_pos < 8 * CRC32_SIZE; decoder.bit_pos += 8) {
    if (io.input_left() == 0) {
      return XZD_CONTINUE;
    }
    if (io.take_byte() != static_cast<uint8_t>(decoder.crc32 >> decoder.bit_pos)) {
      return XZD_CORRUPT;
    }
  }
  decoder.crc32 = 0;
  decoder.bit_pos = 0;
  return XZD_DONE;
}

xzd_result read_stream_header(xzd_state& decoder, xzd_io& io) {
  if (!xzd_fill_scratch(decoder, io)) {
    return XZD_CONTINUE;
  }
  const auto& header = reinterpret_cast<const stream_header&>(decoder.scratch);
  if (memcmp(header.magic, xz_stream_magic, sizeof header.magic) != 0) {
    return XZD_BAD_MAGIC;
  }
  if (!crc32_matches(&header.flags, sizeof header.flags, header.flags_crc32)) {
    return XZD_CORRUPT;
  }
  if (header.flags.reserved != 0 || header.flags.check_type > CHECK_CRC32) {
    return XZD_UNSUPPORTED_OPTIONS;
  }
  decoder.check_type = header.flags.check_type;
  return go_to(decoder, XZD_AT_BLOCK_START);
}

xzd_result read_block_start(xzd_state& decoder, xzd_io& io) {
  if (io.input_left() == 0) {
    return XZD_CONTINUE;
  }
  const uint8_t first = io.input[io.input_pos];
  if (first == INDEX_INDICATOR) {
    decoder.in_start = io.input_pos++;
    return go_to(decoder, XZD_IN_INDEX);
  }
  // The byte stays in the input: the header's CRC32 covers it.
  decoder.header_size = decoder.scratch_wanted = (first + 1U) * STREAM_ALIGN;
  decoder.scratch_pos = 0;
  return go_to(decoder, XZD_AT_BLOCK_HEADER);
}

uint32_t header_bytes_left(const xzd_state& decoder) {
  return decoder.scratch_wanted - decoder.scratch_pos;
}

uint8_t take_header_byte(xzd_state& decoder) { return decoder.scratch[decoder.scratch_pos++]; }

[[nodiscard]] bool parse_declared_size(xzd_state& decoder, bool declared, uint64_t& size) {
  size = SIZE_UNDECLARED;
  if (declared) {
    if (xzd_read_varint(decoder, decoder.scratch, decoder.scratch_pos, decoder.scratch_wanted) !=
        XZD_DONE) {
      return false;
    }
    size = decoder.varint;
  }
  return true;
}

/// The filter's ID, then the size of its properties. It may have none: a start offset is refused.
[[nodiscard]] bool parse_bcj_flags(xzd_state& decoder) {
  if (header_bytes_left(decoder) < 2 || take_header_byte(decoder) != BCJ_ARM_FILTER_ID) {
    return false;
  }
  bcj_reset(*decoder.bcj);
  return take_header_byte(decoder) == 0;
}

/// The same for LZMA2, and then its one property: the dictionary size.
xzd_result parse_lzma2_flags(xzd_state& decoder) {
  if (header_bytes_left(decoder) < 2) {
    return XZD_CORRUPT;
  }
  const uint8_t id = take_header_byte(decoder);
  const uint8_t properties_size = take_header_byte(decoder);
  if (id != LZMA2_FILTER_ID || properties_size != 1) {
    return XZD_UNSUPPORTED_OPTIONS;
  }
  if (header_bytes_left(decoder) == 0) {
    return XZD_CORRUPT;
  }
  const uint8_t dictionary_byte = take_header_byte(decoder);
  if (dictionary_byte > LZMA2_MAX_DICTIONARY_BYTE) {
    return XZD_UNSUPPORTED_OPTIONS;
  }
  lzma2_begin_block(*decoder.lzma2, dictionary_byte);
  return XZD_DONE;
}

/// All between the block header's size byte and its CRC32.
xzd_result parse_block_header(xzd_state& decoder) {
  decoder.scratch_pos = 1;
  const uint8_t flags = take_header_byte(decoder);
  if ((flags & BLOCK_UNSUPPORTED_FLAGS) != 0) {
    return XZD_UNSUPPORTED_OPTIONS;
  }
  if (!parse_declared_size(decoder, (flags & BLOCK_HAS_COMPRESSED_SIZE) != 0,
                           decoder.header_compressed_size) ||
      !parse_declared_size(decoder, (flags & BLOCK_HAS_UNCOMPRESSED_SIZE) != 0,
                           decoder.header_uncompressed_size)) {
    return XZD_CORRUPT;
  }
  decoder.block_uses_bcj = (flags & BLOCK_HAS_TWO_FILTERS) != 0;
  if (decoder.block_uses_bcj && !parse_bcj_flags(decoder)) {
    return XZD_UNSUPPORTED_OPTIONS;
  }
  if (const xzd_result result = parse_lzma2_flags(decoder); result != XZD_DONE) {
    return result;
  }
  while (header_bytes_left(decoder) > 0) {
    if (take_header_byte(decoder) != 0) {
      return XZD_UNSUPPORTED_OPTIONS;
    }
  }
  return XZD_DONE;
}

xzd_result read_block_header(xzd_state& decoder, xzd_io& io) {
  if (!xzd_fill_scratch(decoder, io)) {
    return XZD_CONTINUE;
  }
  decoder.scratch_wanted -= CRC32_SIZE;
  if (!crc32_matches(decoder.scratch, decoder.scratch_wanted,
                     decoder.scratch + decoder.scratch_wanted)) {
    return XZD_CORRUPT;
  }
  if (const xzd_result result = parse_block_header(decoder); result != XZD_DONE) {
    return result;
  }
  decoder.scratch_pos = 0;
  decoder.block_compressed = 0;
  decoder.block_uncompressed = 0;
  return go_to(decoder, XZD_IN_BLOCK_DATA);
}

bool size_matches(uint64_t declared, uint64_t actual) {
  return declared == SIZE_UNDECLARED || declared == actual;
}

xzd_result end_block_data(xzd_state& decoder) {
  if (!size_matches(decoder.header_compressed_size, decoder.block_compressed) ||
      !size_matches(decoder.header_uncompressed_size, decoder.block_uncompressed)) {
    return XZD_CORRUPT;
  }
  const uint32_t check_size = decoder.check_type == CHECK_CRC32 ? CRC32_SIZE : 0;
  decoder.block_digest.unpadded_total +=
      decoder.header_size + check_size + decoder.block_compressed;
  digest_add_block(decoder.block_digest, decoder.block_uncompressed);
  ++decoder.block_count;
  return go_to(decoder, XZD_AT_BLOCK_PADDING);
}

xzd_result read_block_data(xzd_state& decoder, xzd_io& io) {
  decoder.in_start = io.input_pos;
  decoder.out_start = io.output_pos;
  const xzd_result result = decoder.block_uses_bcj ? bcj_step(*decoder.bcj, *decoder.lzma2, io)
                                                   : lzma2_decode_chunks(*decoder.lzma2, io);
  const uint32_t produced = io.output_pos - decoder.out_start;
  decoder.block_compressed += io.input_pos - decoder.in_start;
  decoder.block_uncompressed += produced;
  if (decoder.block_compressed > decoder.header_compressed_size ||
      decoder.block_uncompressed > decoder.header_uncompressed_size) {
    return XZD_CORRUPT;
  }
  if (decoder.check_type == CHECK_CRC32) {
    decoder.crc32 = crc32_update(decoder.crc32, io.output + decoder.out_start, produced);
  }
  return result == XZD_DONE ? end_block_data(decoder) : result;
}

xzd_result read_block_padding(xzd_state& decoder, xzd_io& io) {
  const uint32_t start = io.input_pos;
  const xzd_result result = read_padding(io, static_cast<uint32_t>(decoder.block_compressed));
  decoder.block_compressed += io.input_pos - start;
  return result == XZD_DONE ? go_to(decoder, XZD_AT_BLOCK_CHECK) : result;
}

xzd_result read_block_check(xzd_state& decoder, xzd_io& io) {
  const xzd_result result =
      decoder.check_type == CHECK_CRC32 ? read_crc32_field(decoder, io) : XZD_DONE;
  return result == XZD_DONE ? go_to(decoder, XZD_AT_BLOCK_START) : result;
}

xzd_result read_index(xzd_state& decoder, xzd_io& io) {
  do {
    const xzd_result result = xzd_read_varint(decoder, io.input, io.input_pos, io.input_size);
    if (result != XZD_DONE) {
      return result;
    }
    if (decoder.index_step == XZD_INDEX_AT_COUNT) {
      decoder.index_records_left = decoder.varint;
      if (decoder.varint != decoder.block_count) {
        return XZD_CORRUPT;
      }
      decoder.index_step = XZD_INDEX_AT_UNPADDED_SIZE;
    } else if (decoder.index_step == XZD_INDEX_AT_UNPADDED_SIZE) {
      decoder.index_digest.unpadded_total += decoder.varint;
      decoder.index_step = XZD_INDEX_AT_UNCOMPRESSED_SIZE;
    } else {
      digest_add_block(decoder.index_digest, decoder.varint);
      --decoder.index_records_left;
      decoder.index_step = XZD_INDEX_AT_UNPADDED_SIZE;
    }
  } while (decoder.index_records_left != 0);
  return go_to(decoder, XZD_AT_INDEX_PADDING);
}

/// Adds the index bytes consumed since `in_start` to the index's size and CRC32.
void xzd_index_account(xzd_state& decoder, const xzd_io& io) {
  const uint32_t count = io.input_pos - decoder.in_start;
  decoder.index_size += count;
  decoder.crc32 = crc32_update(decoder.crc32, io.input + decoder.in_start, count);
}

xzd_result read_index_padding(xzd_state& decoder, xzd_io& io) {
  const uint32_t size =
      static_cast<uint32_t>(decoder.index_size) + (io.input_pos - decoder.in_start);
  if (const xzd_result result = read_padding(io, size); result != XZD_DONE) {
    return result;
  }
  xzd_index_account(decoder, io);
  if (memcmp(&decoder.block_digest, &decoder.index_digest, sizeof(xzd_digest)) != 0) {
    return XZD_CORRUPT;
  }
  return go_to(decoder, XZD_AT_INDEX_CRC32);
}

xzd_result read_index_crc32(xzd_state& decoder, xzd_io& io) {
  if (const xzd_result result = read_crc32_field(decoder, io); result != XZD_DONE) {
    return result;
  }
  decoder.scratch_wanted = sizeof(stream_footer);
  return go_to(decoder, XZD_AT_STREAM_FOOTER);
}

xzd_result read_stream_footer(xzd_state& decoder, xzd_io& io) {
  if (!xzd_fill_scratch(decoder, io)) {
    return XZD_CONTINUE;
  }
  const auto& footer = reinterpret_cast<const stream_footer&>(decoder.scratch);
  const bool valid =
      memcmp(footer.magic, xz_footer_magic, sizeof footer.magic) == 0 &&
      crc32_matches(decoder.scratch + sizeof footer.crc32,
                    sizeof footer.backward_size + sizeof footer.flags, footer.crc32) &&
      load_le32(footer.backward_size) == decoder.index_size / STREAM_ALIGN &&
      footer.flags.reserved == 0 && footer.flags.check_type == decoder.check_type;
  return valid ? XZD_DONE : XZD_CORRUPT;
}

xzd_result run_step(xzd_state& decoder, xzd_io& io) {
  switch (decoder.sequence) {
    case XZD_AT_STREAM_HEADER:
      return read_stream_header(decoder, io);
    case XZD_AT_BLOCK_START:
      return read_block_start(decoder, io);
    case XZD_AT_BLOCK_HEADER:
      return read_block_header(decoder, io);
    case XZD_IN_BLOCK_DATA:
      return read_block_data(decoder, io);
    case XZD_AT_BLOCK_PADDING:
      return read_block_padding(decoder, io);
    case XZD_AT_BLOCK_CHECK:
      return read_block_check(decoder, io);
    case XZD_IN_INDEX:
      return read_index(decoder, io);
    case XZD_AT_INDEX_PADDING:
      return read_index_padding(decoder, io);
    case XZD_AT_INDEX_CRC32:
      return read_index_crc32(decoder, io);
    case XZD_AT_STREAM_FOOTER:
      return read_stream_footer(decoder, io);
  }
  return XZD_CORRUPT;
}

xzd_result run_steps(xzd_state& decoder, xzd_io& io) {
  while (true) {
    const bool last = decoder.sequence == XZD_AT_STREAM_FOOTER;
    const xzd_result result = run_step(decoder, io);
    if (result == XZD_CONTINUE) {
      // There is no second call that could bring more of either buffer.
      return io.input_left() == 0 ? XZD_CORRUPT : XZD_NO_PROGRESS;
    }
    if (result != XZD_DONE || last) {
      return result;
    }
  }
}

void xzd_reset(xzd_state& decoder) {
  static_assert(XZD_AT_STREAM_HEADER == 0 && XZD_INDEX_AT_COUNT == 0);
  memset(&decoder, 0, offsetof(xzd_state, scratch_wanted));
  decoder.scratch_wanted = sizeof(stream_header);
}

template <typename Record>
Record* take_record() {
  return static_cast<Record*>(heap_alloc(sizeof(Record)));
}

}  // namespace

xzd_state* xzd_create() {
  auto* decoder = take_record<xzd_state>();
  if (decoder == nullptr) {
    return nullptr;
  }
  decoder->bcj = take_record<bcj_state>();
  if (decoder->bcj != nullptr) {
    decoder->lzma2 = take_record<lzma2_state>();
    if (decoder->lzma2 != nullptr) {
      xzd_reset(*decoder);
      return decoder;
    }
    heap_free(decoder->bcj);
  }
  heap_free(decoder);
  return nullptr;
}

void xzd_destroy(xzd_state* decoder) {
  heap_free(decoder->lzma2);
  heap_free(decoder->bcj);
  heap_free(decoder);
}

xzd_result xzd_run(xzd_state& decoder, xzd_io& io) {
  xzd_reset(decoder);
  const uint32_t input_start = io.input_pos;
  const uint32_t output_start = io.output_pos;
  const xzd_result result = run_steps(decoder, io);
  if (result != XZD_DONE) {
    io.input_pos = input_start;
    io.output_pos = output_start;
  }
  return result;
}
