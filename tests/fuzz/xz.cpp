// Feeds the decompressor. No mutation finds a header's CRC, so the headers are built here and the
// input supplies all that follows them: chunks, check, further blocks, index and footer.
//
// Input: a byte of choices, two of capacity, the length of the block header's fields, those fields,
// and the rest of the stream.

#include "runtime/byte_order.h"
#include "tests/host/support/xz_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t PREAMBLE = 4;
  constexpr uint8_t WITH_CRC32 = 1;
  constexpr uint8_t AS_IT_IS = 2;
  if (size < PREAMBLE || size - PREAMBLE < data[3]) {
    return 0;
  }
  const bytes fields = bytes_at(data + PREAMBLE, data[3]);
  const bytes rest = bytes_at(data + PREAMBLE + fields.size(), size - PREAMBLE - fields.size());
  const bytes headers = build_stream_header({0, static_cast<uint8_t>(data[0] & WITH_CRC32)}) +
                        build_block_header(fields);

  const decoded result =
      decode((data[0] & AS_IT_IS) != 0 ? rest : headers + rest, load_le16(data + 1));
  require(result.error != "Bug in the XZ decompressor", result.error);
  return 0;
}
