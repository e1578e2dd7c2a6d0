#include "xz/xz_decompress.h"

#include "xz/container.h"
#include "xz/crc32.h"

namespace {

const char* failure_message(xzd_result result) {
  switch (result) {
    case XZD_BAD_MAGIC:
      return "Input is not in the XZ format (wrong magic bytes)";
    case XZD_UNSUPPORTED_OPTIONS:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZD_CORRUPT:
    case XZD_NO_PROGRESS:
      return "XZ-compressed data is corrupt";
    default:
      return "Bug in the XZ decompressor";
  }
}

}  // namespace

int xz_decompress_oneshot(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_capacity,
                          xz_error_callback error) {
  crc32_table_build();
  xzd_state* decoder = xzd_create();
  if (decoder == nullptr) {
    error("XZ decompressor ran out of memory");
    return -1;
  }
  xzd_io io{.input = in,
            .input_pos = 0,
            .input_size = in_size,
            .output = out,
            .output_pos = 0,
            .output_size = out_capacity};
  const xzd_result result = xzd_run(*decoder, io);
  xzd_destroy(decoder);
  if (result != XZD_DONE) {
    error(failure_message(result));
    return -1;
  }
  return 0;
}
