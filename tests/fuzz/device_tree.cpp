// Takes arbitrary device trees through the RAM-start check and into the handover tree.
//
// A boot loader's road must trust the size in a tree's header, so that size is made true here.

#include <libfdt.h>

#include "boot/ram_start.h"
#include "efi_stub/handover_tree.h"
#include "runtime/tree_check.h"
#include "tests/host/support/fake_firmware.h"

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
