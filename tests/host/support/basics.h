// What every host test and fuzzer needs: bytes, memory with 32-bit addresses, and outside tools.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using bytes = std::vector<uint8_t>;

bytes operator+(bytes left, const bytes& right);
bytes to_bytes(std::string_view text);
bytes bytes_at(const void* memory, size_t size);

/// The low `size` bytes of `value`, least significant first.
bytes little_endian(uint64_t value, size_t size = 4);

/// Ends the process with `complaint` unless `holds`: fuzzers have no other way to fail.
void require(bool holds, const std::string& complaint);

/// Zeroed memory that lies below 2 GiB, so that its addresses fit a uint32_t.
class low_memory {
 public:
  explicit low_memory(uint32_t size);
  low_memory(const low_memory&) = delete;
  low_memory& operator=(const low_memory&) = delete;
  ~low_memory();

  const uint32_t size;
  const uint32_t start;
};

/// What a shell command prints when it is given `input`. The command must succeed.
bytes run_filter(const std::string& command, const bytes& input = {});

/// Compiles the inside of a root node, with `reservations` before it.
bytes compile_tree(const std::string& root, const std::string& reservations = "");

/// `tree` with another length word in the first property called `name`.
bytes with_property_length(bytes tree, const char* name, uint32_t length);

/// `tree` with `gap` more bytes before its structure block.
bytes with_structure_moved(bytes tree, uint32_t gap);
