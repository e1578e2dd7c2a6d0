#include "xz/lzma2.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "xz/lzma.h"

namespace {

// Control bytes. Each kind of LZMA chunk also resets all that the kinds before it reset.
constexpr uint8_t CONTROL_END = 0x00;
constexpr uint8_t CONTROL_STORED_NEW_WINDOW = 0x01;
constexpr uint8_t CONTROL_STORED = 0x02;
constexpr uint8_t CONTROL_LZMA = 0x80;
constexpr uint8_t CONTROL_LZMA_NEW_STATE = 0xA0;
constexpr uint8_t CONTROL_LZMA_NEW_PROPS = 0xC0;
constexpr uint8_t CONTROL_LZMA_NEW_WINDOW = 0xE0;
constexpr uint8_t CONTROL_SIZE_BITS = 0x1F;

// The properties byte is (pb * LP_VALUES + lp) * LC_VALUES + lc.
constexpr uint32_t LC_VALUES = 9;
constexpr uint32_t LP_VALUES = 5;
constexpr uint32_t PB_VALUES = 5;

/// How a step ends the call, if it does.
using step_result = std::optional<xzd_result>;
constexpr std::nullopt_t GO_ON = std::nullopt;

void reset_window(lzma2_state& decoder, const xzd_io& io) {
  lz_window& window = decoder.window;
  window.base = io.output + io.output_pos;
  window.capacity = io.output_left();
  window.flushed = window.write_pos = window.stop = window.filled = 0;
  decoder.window_reset_pending = false;
  decoder.props_pending = true;
}

/// Reports to the caller what was written to the window, where it already lies. Returns the count.
uint32_t flush_window(lz_window& window, xzd_io& io) {
  const uint32_t count = window.write_pos - window.flushed;
  window.flushed = window.write_pos;
  io.output_pos += count;
  return count;
}

step_result begin_lzma_chunk(lzma2_state& decoder, uint8_t control) {
  decoder.unpacked_left = static_cast<uint32_t>(control & CONTROL_SIZE_BITS) << 16;
  decoder.chunk_seq = LZMA2_AT_UNPACKED_SIZE_HI;
  if (control >= CONTROL_LZMA_NEW_PROPS) {
    decoder.props_pending = false;
    decoder.next_chunk_seq = LZMA2_AT_PROPS;
    return GO_ON;
  }
  if (decoder.props_pending) {
    return XZD_CORRUPT;
  }
  decoder.next_chunk_seq = LZMA2_AT_RC_INIT;
  if (control >= CONTROL_LZMA_NEW_STATE) {
    lzma_model_reset(decoder);
  }
  return GO_ON;
}

step_result read_control(lzma2_state& decoder, xzd_io& io) {
  const uint8_t control = io.take_byte();
  if (control == CONTROL_END) {
    return XZD_DONE;
  }
  if (control == CONTROL_STORED_NEW_WINDOW || control >= CONTROL_LZMA_NEW_WINDOW) {
    reset_window(decoder, io);
  } else if (decoder.window_reset_pending) {
    return XZD_CORRUPT;
  }
  if (control >= CONTROL_LZMA) {
    return begin_lzma_chunk(decoder, control);
  }
  if (control > CONTROL_STORED) {
    return XZD_CORRUPT;
  }
  decoder.chunk_seq = LZMA2_AT_PACKED_SIZE_HI;
  decoder.next_chunk_seq = LZMA2_IN_STORED_DATA;
  return GO_ON;
}

/// Both sizes are stored less one, high byte first.
void read_size_byte(lzma2_state& decoder, uint32_t byte) {
  if (decoder.chunk_seq == LZMA2_AT_UNPACKED_SIZE_HI) {
    decoder.unpacked_left += byte << 8;
    decoder.chunk_seq = LZMA2_AT_UNPACKED_SIZE_LO;
  } else if (decoder.chunk_seq == LZMA2_AT_UNPACKED_SIZE_LO) {
    decoder.unpacked_left += byte + 1;
    decoder.chunk_seq = LZMA2_AT_PACKED_SIZE_HI;
  } else if (decoder.chunk_seq == LZMA2_AT_PACKED_SIZE_HI) {
    decoder.packed_left = byte << 8;
    decoder.chunk_seq = LZMA2_AT_PACKED_SIZE_LO;
  } else {
    decoder.packed_left += byte + 1;
    decoder.chunk_seq = decoder.next_chunk_seq;
  }
}

/// Leaves the remainder in `value`. The division routine needs a later core than this code may.
uint32_t divide_by_subtraction(uint32_t& value, uint32_t divisor) {
  uint32_t quotient = 0;
  for (; value >= divisor; value -= divisor) {
    ++quotient;
  }
  return quotient;
}

step_result read_range_init(lzma2_state& decoder, xzd_io& io) {
  if (decoder.packed_left < RANGE_INIT_BYTES) {
    return XZD_CORRUPT;
  }
  for (range_decoder& rc = decoder.rc; rc.init_remaining > 0; --rc.init_remaining) {
    if (io.input_left() == 0) {
      return XZD_CONTINUE;
    }
    rc.code = rc.code << 8 | io.take_byte();
  }
  decoder.packed_left -= RANGE_INIT_BYTES;
  decoder.chunk_seq = LZMA2_IN_LZMA_DATA;
  return GO_ON;
}

step_result read_properties(lzma2_state& decoder, xzd_io& io) {
  uint32_t rest = io.take_byte();
  const uint32_t pb = divide_by_subtraction(rest, LP_VALUES * LC_VALUES);
  const uint32_t lp = divide_by_subtraction(rest, LC_VALUES);
  const uint32_t lc = rest;
  if (pb >= PB_VALUES || lc + lp > LZMA_LITERAL_CONTEXT_BITS) {
    return XZD_CORRUPT;
  }
  decoder.pb_mask = (1U << pb) - 1;
  decoder.lp_mask = (1U << lp) - 1;
  decoder.lc = lc;
  lzma_model_reset(decoder);
  decoder.chunk_seq = LZMA2_AT_RC_INIT;
  return decoder.packed_left < RANGE_INIT_BYTES ? step_result(XZD_CORRUPT) : GO_ON;
}

[[nodiscard]] bool decode_from(lzma2_state& decoder, const uint8_t* source, uint32_t position,
                               uint32_t limit) {
  decoder.rc.source = source;
  decoder.rc.source_pos = position;
  decoder.rc.source_limit = limit;
  return lzma_decode_symbols(decoder);
}

/// Decodes from the bytes held back earlier, topped up from the input. Leaves `lookahead_len` at 0
/// once they are all consumed.
[[nodiscard]] bool decode_from_lookahead(lzma2_state& decoder, xzd_io& io) {
  const uint32_t old = decoder.lookahead_len;
  const uint32_t added =
      std::min(std::min(2 * LZMA2_LOOKAHEAD_BYTES, decoder.packed_left) - old, io.input_left());
  memcpy(decoder.lookahead + old, io.input + io.input_pos, added);
  const uint32_t held = old + added;

  uint32_t limit = held;
  if (held == decoder.packed_left) {
    // The chunk's last symbols may look at these zeros; only corrupt data consume them.
    memset(decoder.lookahead + held, 0, sizeof decoder.lookahead - held);
  } else if (held < LZMA2_LOOKAHEAD_BYTES) {
    decoder.lookahead_len = held;
    io.input_pos += added;
    return true;
  } else {
    limit -= LZMA2_LOOKAHEAD_BYTES;
  }
  if (!decode_from(decoder, decoder.lookahead, 0, limit) || decoder.rc.source_pos > held) {
    return false;
  }

  const uint32_t used = decoder.rc.source_pos;
  decoder.packed_left -= used;
  if (used < old) {
    decoder.lookahead_len = old - used;
    memmove(decoder.lookahead, decoder.lookahead + used, decoder.lookahead_len);
  } else {
    io.input_pos += used - old;
    decoder.lookahead_len = 0;
  }
  return true;
}

/// Needs at least LZMA2_LOOKAHEAD_BYTES of input.
[[nodiscard]] bool decode_in_place(lzma2_state& decoder, xzd_io& io) {
  const uint32_t span = std::min(decoder.packed_left, io.input_left() - LZMA2_LOOKAHEAD_BYTES);
  if (!decode_from(decoder, io.input, io.input_pos, io.input_pos + span)) {
    return false;
  }
  const uint32_t used = decoder.rc.source_pos - io.input_pos;
  if (used > decoder.packed_left) {
    return false;
  }
  decoder.packed_left -= used;
  io.input_pos += used;
  return true;
}

/// Runs the symbol decoder, which never tests for the end of its source within a symbol, in such a
/// way that it cannot read past the input.
[[nodiscard]] bool feed_symbol_decoder(lzma2_state& decoder, xzd_io& io) {
  if (decoder.lookahead_len > 0 || decoder.packed_left == 0) {
    if (!decode_from_lookahead(decoder, io)) {
      return false;
    }
    if (decoder.lookahead_len > 0) {
      return true;
    }
  }
  if (io.input_left() >= LZMA2_LOOKAHEAD_BYTES && !decode_in_place(decoder, io)) {
    return false;
  }
  if (io.input_left() < LZMA2_LOOKAHEAD_BYTES) {
    decoder.lookahead_len = std::min(io.input_left(), decoder.packed_left);
    memcpy(decoder.lookahead, io.input + io.input_pos, decoder.lookahead_len);
    io.input_pos += decoder.lookahead_len;
  }
  return true;
}

step_result end_lzma_chunk(lzma2_state& decoder) {
  if (decoder.packed_left != 0 || decoder.pending_len != 0 || decoder.rc.code != 0) {
    return XZD_CORRUPT;
  }
  range_decoder_reset(decoder.rc);
  decoder.chunk_seq = LZMA2_AT_CONTROL;
  return GO_ON;
}

step_result read_lzma_data(lzma2_state& decoder, xzd_io& io) {
  lz_window& window = decoder.window;
  const uint32_t wanted = std::min(io.output_left(), decoder.unpacked_left);
  window.stop = window.write_pos + std::min(wanted, window.capacity - window.write_pos);
  if (!feed_symbol_decoder(decoder, io)) {
    return XZD_CORRUPT;
  }
  decoder.unpacked_left -= flush_window(window, io);
  if (decoder.unpacked_left == 0) {
    return end_lzma_chunk(decoder);
  }
  const bool starved = io.input_left() == 0 && decoder.lookahead_len < decoder.packed_left;
  if (io.output_left() == 0 || starved) {
    return XZD_CONTINUE;
  }
  return GO_ON;
}

step_result read_stored_data(lzma2_state& decoder, xzd_io& io) {
  lz_window& window = decoder.window;
  const uint32_t room = std::min(io.output_left(), window.capacity - window.write_pos);
  const uint32_t count = std::min(std::min(io.input_left(), decoder.packed_left), room);
  memmove(window.base + window.write_pos, io.input + io.input_pos, count);
  window.write_pos += count;
  window.filled = window.write_pos;
  io.input_pos += count;
  decoder.packed_left -= flush_window(window, io);
  if (decoder.packed_left > 0) {
    return XZD_CONTINUE;
  }
  decoder.chunk_seq = LZMA2_AT_CONTROL;
  return GO_ON;
}

step_result run_step(lzma2_state& decoder, xzd_io& io) {
  switch (decoder.chunk_seq) {
    case LZMA2_AT_CONTROL:
      return read_control(decoder, io);
    case LZMA2_AT_PROPS:
      return read_properties(decoder, io);
    case LZMA2_AT_RC_INIT:
      return read_range_init(decoder, io);
    case LZMA2_IN_LZMA_DATA:
      return read_lzma_data(decoder, io);
    case LZMA2_IN_STORED_DATA:
      return read_stored_data(decoder, io);
    default:
      read_size_byte(decoder, io.take_byte());
      return GO_ON;
  }
}

}  // namespace

void lzma2_begin_block(lzma2_state& decoder, uint8_t dictionary_byte) {
  // A one-bit mantissa and an exponent: 4 KiB, 6 KiB, 8 KiB, 12 KiB and so on up to 3 GiB.
  decoder.window.dict_size = (2U + (dictionary_byte & 1U)) << (dictionary_byte / 2 + 11);
  decoder.chunk_seq = LZMA2_AT_CONTROL;
  decoder.window_reset_pending = true;
  decoder.lookahead_len = 0;
}

xzd_result lzma2_decode_chunks(lzma2_state& decoder, xzd_io& io) {
  // LZMA data can make progress without input, from the look-ahead.
  while (io.input_left() > 0 || decoder.chunk_seq == LZMA2_IN_LZMA_DATA) {
    if (const step_result result = run_step(decoder, io)) {
      return *result;
    }
  }
  return XZD_CONTINUE;
}
