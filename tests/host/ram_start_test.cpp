/*
 * Checks the address that dt_ram_start picks from a flattened device tree, or the caller's guess
 * that it hands back when the tree gives it nothing to use. The small helpers write tree source,
 * compile_tree turns it into a binary, and most malformed cases then patch that binary. A row that
 * expects GUESS therefore stands for a tree from which no address was accepted, or for a bank that
 * already holds the guess.
 */
#include "boot/ram_start.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include "runtime/address.h"
#include "tests/host/support/basics.h"

namespace {

constexpr uint32_t GUESS = 0x8000'0000;

// Properties have to come before child nodes in tree source, so callers put this text ahead of the
// banks.
std::string cells(int address, int size) {
  return "#address-cells = <" + std::to_string(address) + ">; #size-cells = <" +
         std::to_string(size) + ">;";
}

std::string memory(const std::string& reg, const std::string& more = "") {
  // Sibling nodes need distinct names, so the number keeps counting across calls: m1, m2 and so
  // on.
  static int count = 0;
  return "m" + std::to_string(++count) + " { device_type = \"memory\"; reg = <" + reg + ">;" +
         more + "};";
}

std::string usable(const std::string& range) {
  return "chosen { tavik,usable-memory-range = <" + range + ">; };";
}

/// Its strings come first, and its last bytes are the value of `device_type`, without the NUL.
bytes tree_that_ends_in_its_type() {
  const bytes whole = compile_tree("reg = <0x40000000 1>; device_type = [6D 65 6D 6F 72 79];");
  const uint32_t structure = fdt_off_dt_struct(whole.data());
  const uint32_t strings = fdt_off_dt_strings(whole.data());
  const size_t cut = 2 + 2 * FDT_TAGSIZE;  // The value's padding and the two closing tags.
  // Pads the copy to a whole tag, 3 bytes for a size of 241, and appends the structure block a
  // second time without its last 10 bytes. The block's length comes from the two offsets, so the
  // strings must start right after it.
  const bytes tree = whole + bytes(-whole.size() % FDT_TAGSIZE) +
                     bytes_at(&whole[structure], strings - structure - cut);
  bytes exact = tree;  // A copy has no spare capacity in which a stray read could hide.
  fdt_set_off_dt_struct(exact.data(), align_up(whole.size(), FDT_TAGSIZE));
  fdt_set_totalsize(exact.data(), exact.size());
  return exact;
}

TEST(RamStart, FollowsTheTree) {
  const std::string low_bank = memory("0x40000000 0x1000000");
  // Of several banks the lowest counts, rounded up to 2 MiB: 0x88100000 gives 0x88200000, while
  // 0xFFE00001 would round past 32 bits and leaves the guess. A bank that contains the guess keeps
  // it: 0x7FF00000 + 0x100001 ends at 0x80000001, one byte beyond GUESS, whereas 0x7FE00000 +
  // 0x200000 stops just short of it. With a usable range, the start is that of its overlap with a
  // bank.
  const std::pair<std::string, uint32_t> cases[] = {
      // Banks
      {"", GUESS},
      {low_bank, 0x4000'0000},
      {memory("0 0x1000000"), 0},
      {low_bank + memory("0x7FF00000 0x100001"), GUESS},
      {memory("0x7FE00000 0x200000"), 0x7FE0'0000},
      {memory("0x90000000 0x1000") + memory("0x88100000 0x1000 0xA0000000 0x1000"), 0x8820'0000},
      {memory("0x10000000 0 0x20000000 1 0x100"), 0x2000'0000},
      {"bus {" + low_bank + "};", 0x4000'0000},
      {"device_type = \"memory\"; reg = <0x40000000 1>;", 0x4000'0000},
      {"flash { device_type = \"memory2\"; reg = <0 1>; }; uart { reg = <0 1>; };", GUESS},
      {"a { device_type = [6D 65 6D]; reg = <0 1>; }; b { device_type; reg = <0 1>; };", GUESS},
      {memory("0 1", "tavik,usable-memory = <0x50000000 1>;"), 0x5000'0000},
      {memory("0 1", "tavik,usable-memory;") + low_bank, 0x4000'0000},
      {memory("0xFFE00000 0x1000"), 0xFFE0'0000},
      {memory("0xFFE00001 0x1000"), GUESS},
      // Cell counts
      {cells(2, 2) + memory("1 0 0 0x1000 0 0xC0000000 1 0"), 0xC000'0000},
      {cells(2, 2) + memory("0 0x40000000 1 0"), GUESS},
      {cells(2, 1) + memory("1 0 0x1000"), GUESS},
      {cells(3, 1) + memory("0 0 0x40000000 0x1000"), GUESS},
      {cells(1, 3) + memory("0x40000000 0 1 0x1000"), GUESS},
      {cells(0, 1) + low_bank, GUESS},
      {cells(1, 0) + low_bank, GUESS},
      {cells(0, 0) + low_bank, GUESS},
      {"#address-cells; #size-cells = [00 02];" + low_bank, 0x4000'0000},
      // The usable range
      {usable("0x90000000 0x8000000") + memory("0x80000000 0x20000000"), 0x9000'0000},
      {usable("0x41000000 0x50000000") + low_bank + memory("0x60000000 1"), 0x6000'0000},
      {usable("0x30000000 0x10000000") + low_bank, GUESS},
      {usable("0x40000000 0") + low_bank, GUESS},
      {usable("0x90000000") + low_bank, 0x4000'0000},
      {cells(2, 1) + usable("1 0x40000000 0x1000") + memory("0 0x40000000 0x1000"), GUESS},
  };
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(dt_ram_start(GUESS, compile_tree(source).data()), expected) << source;
  }
}

TEST(RamStart, AnswersForAMalformedTree) {
  const std::string bank = cells(2, 2) + memory("0 0x40000000 0 0x1000");
  const bytes tree = compile_tree(bank + "last { empty; };");
  const bytes limited = compile_tree(cells(2, 2) + usable("0 0x40000000 0 0x1000") +
                                     memory("0", "tavik,usable-memory;"));
  // A property takes 12 bytes for tag, length and name offset, and 12 + 0xFFFFFFF4 is 0 in 32
  // bits, so a wrapped step would stay on the same property. A gap of 2 puts the structure block
  // off its 4-byte alignment, a gap of 4 does not.
  const std::pair<bytes, uint32_t> cases[] = {
      {with_property_length(tree, "reg", 0xFFFF'FFFF), GUESS},
      {with_property_length(limited, "tavik,usable-memory", 0xFFFF'FFFF), GUESS},
      {with_property_length(tree, "empty", 0xFFFF'FFFF), GUESS},
      {with_property_length(tree, "empty", 0xFFFF'FFF4), GUESS},
      {with_structure_moved(tree, 2), GUESS},
      {with_structure_moved(tree, 4), 0x4000'0000},
      {tree_that_ends_in_its_type(), 0x4000'0000},
      // libfdt itself stops at these, and the banks before them count.
      {with_property_length(tree, "empty", 0x1000), 0x4000'0000},
      {with_property_length(tree, "empty", 0x8000'0000), 0x4000'0000},
  };
  // A binary tree is unreadable in a failure message, so the row number names the case.
  for (int row = 0; const auto& [malformed, expected] : cases) {
    EXPECT_EQ(dt_ram_start(GUESS, malformed.data()), expected) << "row " << row;
    ++row;
  }
}

TEST(RamStart, KeepsTheGuessWithoutAValidTree) {
  EXPECT_EQ(dt_ram_start(GUESS, nullptr), GUESS);
  // Four heap bytes are all there is, so under AddressSanitizer a read of a later header field is
  // reported.
  const bytes one_word = {0xED, 0xFE, 0x0D, 0xD0};
  EXPECT_EQ(dt_ram_start(GUESS, one_word.data()), GUESS);
  // Here the magic number is right, the other header fields are 0xFFFFFFFF, and 64 bytes leave
  // room for the whole 40-byte header.
  const bytes bad_header = bytes{0xD0, 0x0D, 0xFE, 0xED} + bytes(60, 0xFF);
  EXPECT_EQ(dt_ram_start(GUESS, bad_header.data()), GUESS);
}

}  // namespace
