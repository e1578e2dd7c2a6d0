// The .xz container: stream header, blocks, index and footer, with every size and CRC checked.
//
// It takes one stream with a CRC32 or no check, whose blocks use LZMA2 alone or behind the ARM
// branch filter. Nothing after the stream's footer is read.

#pragma once

#include <cstdint>

#include "xz/bcj.h"
#include "xz/lzma2_state.h"
#include "xz/xzd_io.h"

/// What the container reads next.
enum xzd_step : uint32_t {
  XZD_AT_STREAM_HEADER,
  XZD_AT_BLOCK_START,
  XZD_AT_BLOCK_HEADER,
  XZD_IN_BLOCK_DATA,
  XZD_AT_BLOCK_PADDING,
  XZD_AT_BLOCK_CHECK,
  XZD_IN_INDEX,
  XZD_AT_INDEX_PADDING,
  XZD_AT_INDEX_CRC32,
  XZD_AT_STREAM_FOOTER,
};

/// Which integer of the index comes next.
enum xzd_index_step : uint32_t {
  XZD_INDEX_AT_COUNT,
  XZD_INDEX_AT_UNPADDED_SIZE,
  XZD_INDEX_AT_UNCOMPRESSED_SIZE,
};

/// Sums up a list of block sizes, order included, so that the blocks can be compared with the index
/// without keeping a list of either.
struct xzd_digest {
  uint64_t unpadded_total;
  uint64_t uncompressed_total;
  uint32_t crc32;  ///< Continued over the whole record after each block.
  uint32_t zero;
};
static_assert(sizeof(xzd_digest) == 24);

constexpr uint32_t XZD_MAX_BLOCK_HEADER_SIZE = 1024;

struct xzd_state {
  xzd_step sequence;
  uint32_t bit_pos;    ///< Shift of the next byte of a multibyte integer or of a CRC32 field.
  uint64_t varint;     ///< The multibyte integer being read.
  uint32_t in_start;   ///< Input position of the block's data, or of the index.
  uint32_t out_start;  ///< Output position of the block's data.
  uint32_t crc32;      ///< Of the block's output, or of the index; 0 between uses.
  uint32_t check_type;

  uint64_t header_compressed_size;    ///< All ones when the block header declares none.
  uint64_t header_uncompressed_size;  ///< Likewise.
  uint32_t header_size;

  uint64_t block_compressed;
  uint64_t block_uncompressed;
  uint64_t block_count;
  xzd_digest block_digest;

  xzd_index_step index_step;
  uint64_t index_size;  ///< Without its CRC32 field.
  uint64_t index_records_left;
  xzd_digest index_digest;

  uint32_t scratch_pos;     ///< Bytes gathered; in a block header, the parse position.
  uint32_t scratch_wanted;  ///< Bytes to gather; in a block header, where its CRC32 field begins.
  uint8_t scratch[XZD_MAX_BLOCK_HEADER_SIZE];

  lzma2_state* lzma2;
  bcj_state* bcj;
  bool block_uses_bcj;
};

/// Takes the decoder's three records from the heap: all of them, or none and returns null.
[[nodiscard]] xzd_state* xzd_create();

void xzd_destroy(xzd_state* decoder);

/// Decodes one whole stream; never answers XZD_CONTINUE. A failure leaves both positions of `io` as
/// they were. Needs the CRC32 table built.
[[nodiscard]] xzd_result xzd_run(xzd_state& decoder, xzd_io& io);
