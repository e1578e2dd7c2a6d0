/*
 * Turns text, raw memory and integers into byte vectors, compiles device trees by piping source
 * through dtc, and damages compiled trees in controlled ways. The tree helpers take their tree by
 * value, so the caller's copy stays intact. A helper that cannot do its work ends the process
 * through require, so a broken host setup is not mistaken for a test result.
 */
#include "tests/host/support/basics.h"

#include <libfdt.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/address.h"

namespace {

// MAP_32BIT keeps the mapping in the first 2 GiB, and anonymous pages start out zeroed.
uint32_t map_low(uint32_t size) {
  void* memory =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  require(memory != MAP_FAILED, "no memory below 2 GiB");
  return address_of(memory);
}

}  // namespace

bytes operator+(bytes left, const bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

bytes to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

bytes bytes_at(const void* memory, size_t size) {
  return to_bytes({static_cast<const char*>(memory), size});
}

// Copies the value's first bytes in memory, so it relies on a little-endian host and a size of at
// most 8.
bytes little_endian(uint64_t value, size_t size) { return bytes_at(&value, size); }

void require(bool holds, const std::string& complaint) {
  if (!holds) {
    fprintf(stderr, "FAILED: %s\n", complaint.c_str());
    __sanitizer_print_stack_trace();
    abort();
  }
}

low_memory::low_memory(uint32_t wanted) : size(wanted), start(map_low(wanted)) {}

low_memory::~low_memory() {
  // Poison belongs to the addresses, not to the mapping, so it is lifted before something else can
  // be mapped there.
  ASAN_UNPOISON_MEMORY_REGION(pointer_at(start), size);
  munmap(pointer_at(start), size);
}

bytes run_filter(const std::string& command, const bytes& input) {
  // The child inherits this descriptor, and opening it through /dev/fd starts reading at offset 0,
  // so no rewind is needed after the write.
  const int file = memfd_create("input", 0);
  require(write(file, input.data(), input.size()) == std::ssize(input), "cannot keep the input");
  FILE* pipe = popen((command + " </dev/fd/" + std::to_string(file)).c_str(), "r");
  require(pipe != nullptr, "cannot start " + command);
  bytes output;
  // An int keeps a 0xFF byte apart from EOF.
  for (int byte = 0; (byte = getc(pipe)) != EOF;) {
    output.push_back(static_cast<uint8_t>(byte));
  }
  require(pclose(pipe) == 0, command + " failed");
  close(file);
  return output;
}

bytes compile_tree(const std::string& root, const std::string& reservations) {
  return run_filter("dtc -q -I dts -O dtb",
                    to_bytes("/dts-v1/;" + reservations + "/ {" + root + "};"));
}

bytes with_property_length(bytes tree, const char* name, uint32_t length) {
  struct fdt_property* property = nullptr;
  // Walks from the root in tree order; a negative offset means that the nodes have run out.
  for (int node = 0; property == nullptr; node = fdt_next_node(tree.data(), node, nullptr)) {
    require(node >= 0, "no such property");
    property = fdt_get_property_w(tree.data(), node, name, nullptr);
  }
  property->len = cpu_to_fdt32(length);
  return tree;
}

bytes with_structure_moved(bytes tree, uint32_t gap) {
  // The strings lie behind the structure block in dtc's output, so both offsets move by the gap,
  // while the reservation map before them stays put.
  tree.insert(tree.begin() + fdt_off_dt_struct(tree.data()), gap, 0);
  fdt_set_off_dt_struct(tree.data(), fdt_off_dt_struct(tree.data()) + gap);
  fdt_set_off_dt_strings(tree.data(), fdt_off_dt_strings(tree.data()) + gap);
  fdt_set_totalsize(tree.data(), tree.size());
  return tree;
}
