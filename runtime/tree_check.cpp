#include "runtime/tree_check.h"

#include <libfdt.h>

#include "runtime/address.h"
#include "runtime/byte_order.h"

bool tree_is_walkable(const void* tree) {
  const auto* start = static_cast<const uint8_t*>(tree);
  const uint32_t structure = load_be32(start + offsetof(fdt_header, off_dt_struct));
  if ((address_of(tree) | structure) % FDT_TAGSIZE != 0) {
    return false;
  }
  // Only a negative length can keep the offset from growing, so the walk ends.
  for (int offset = 0, next = 0;; offset = next) {
    const uint32_t tag = fdt_next_tag(tree, offset, &next);
    if (tag == FDT_END) {
      return true;
    }
    if (tag == FDT_PROP &&
        load_be32(start + structure + offset + offsetof(struct fdt_property, len)) > INT32_MAX) {
      return false;
    }
  }
}
