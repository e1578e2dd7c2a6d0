// The LZMA2 chunk decoder: the compressed and stored chunks that make up one block's data.

#pragma once

#include "xz/lzma2_state.h"
#include "xz/xzd_io.h"

constexpr uint8_t LZMA2_FILTER_ID = 0x21;
constexpr uint8_t LZMA2_MAX_DICTIONARY_BYTE = 39;

/// Prepares for a block whose header gave `dictionary_byte`, which the caller has checked.
void lzma2_begin_block(lzma2_state& decoder, uint8_t dictionary_byte);

/// Decodes chunks straight into the output, which also serves as the window. Answers XZD_DONE at
/// the end of the block's data, XZD_CONTINUE when either buffer has run out, or XZD_CORRUPT.
[[nodiscard]] xzd_result lzma2_decode_chunks(lzma2_state& decoder, xzd_io& io);
