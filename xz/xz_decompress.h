// The decompressor's one entry.

#pragma once

#include <cstdint>

/// Is told why the stream was refused, without a line end. Need not return.
using xz_error_callback = void (*)(const char* message);

/// Decodes the .xz stream at `in` to `out` and returns 0, or calls `error` once and returns -1.
///
/// Whatever the input, nothing is read at or past `in_size` nor written at or past `out_capacity`;
/// a stream that needs more room counts as corrupt. Bytes may follow the stream.
///
/// The caller first sets the heap's window (xz/heap.h), of which about 29 KiB are used. The heap is
/// empty again before `error` is called or the call returns.
int xz_decompress_oneshot(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_capacity,
                          xz_error_callback error);
