// Takes arbitrary device trees through the RAM-start check and into the handover tree.
//
// A boot loader's road must trust the size in a tree's header, so that size is made true here.

#include <libfdt.h>

#include <random>

#include "boot/ram_start.h"
#include "efi_stub/handover_tree.h"
#include "runtime/tree_check.h"
#include "tests/host/support/fake_firmware.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t capacity);

/// Tags, lengths and offsets are big-endian words, which mutated bytes seldom bring near zero. So
/// every other mutation does that, to either side.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t capacity,
                                          unsigned seed) {
  constexpr int NEAR_ZERO = 16;
  std::minstd_rand random(seed);
  const size_t words = size / sizeof(fdt32_t);
  if (words == 0 || random() % 2 == 0) {
    return LLVMFuzzerMutate(data, size, capacity);
  }
  uint8_t* word = data + random() % words * sizeof(fdt32_t);
  fdt32_st(word, std::uniform_int_distribution(-NEAR_ZERO, NEAR_ZERO)(random));
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t GUESS = 0x8800'0000;
  if (size < sizeof(fdt_header)) {
    return 0;
  }
  bytes source = bytes_at(data, size);
  fdt_set_totalsize(source.data(), size);
  require(dt_ram_start(GUESS, source.data()) % (2 * MIB) == 0, "RAM starts off its boundary");

  fake_firmware firmware(HANDOVER_DTB_SIZE + MIB);
  firmware.own_volume.files[u"t"] = {source};
  firmware.set_load_options(u"dtb=t");
  page_block files;
  page_block tree;
  if (build_handover_tree(firmware.loaded_image, "dtb=t", files, tree)) {
    require(fdt_check_header(tree.data()) == 0 && tree_total_size(tree.data()) <= tree.size() &&
                tree_is_walkable(tree.data()) && fdt_num_mem_rsv(tree.data()) == 0,
            "the kernel would get an unusable tree");
  }
  return 0;
}
