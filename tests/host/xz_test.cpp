#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "runtime/address.h"
#include "tests/host/support/xz_streams.h"
#include "xz/container.h"
#include "xz/heap.h"

namespace {

const std::string CORRUPT = "XZ-compressed data is corrupt";
const std::string BAD_MAGIC = "Input is not in the XZ format (wrong magic bytes)";
const std::string UNSUPPORTED =
    "Input was encoded with settings that are not supported by this XZ decoder";

bytes encode(const std::string& options, const bytes& plain) {
  return run_filter("xz --threads=1 --check=crc32 " + options, plain);
}

bytes a32_code(size_t size = SIZE_MAX) {
  static const bytes code = run_filter("cat /usr/lib/u-boot/qemu_arm/u-boot.bin");
  return bytes_at(code.data(), std::min(size, code.size()));
}

bytes noise(size_t size) {
  std::mt19937 random(size);
  bytes data(size);
  std::ranges::generate(data, random);
  return data;
}

TEST(Xz, DecodesWhatTheEncoderWrites) {
  const bytes code = a32_code(100'003);
  const bytes mixed = noise(150'000) + code + noise(140'000) + code + noise(150'000);
  const std::pair<std::string, bytes> cases[] = {
      {"--arm --lzma2=preset=6,lc=1,lp=2,pb=2,dict=32MiB", a32_code()},
      {"", code},
      {"--check=none", code},
      {"--check=none --arm --lzma2", code},
      {"--lzma2=lc=0,lp=0,pb=0", code},
      {"--lzma2=lc=4,lp=0,pb=4", code},
      {"--lzma2=lc=0,lp=4,pb=1", code},
      {"--lzma2=dict=4KiB", code},
      {"--arm --lzma2 --block-size=30001", code},              // Blocks start at odd addresses.
      {"--arm --lzma2 --block-size=30001 --threads=2", code},  // These declare their sizes.
      {"", noise(70'000)},                                     // Stored chunks,
      {"", mixed},                                             // also between compressed ones.
      {"", bytes(5'000'000)},  // The longest matches, and the largest chunks.
      {"--arm --lzma2", {0x00, 0x00, 0xEB}},
      {"", {}},
  };
  for (const auto& [options, plain] : cases) {
    SCOPED_TRACE(options + " on " + std::to_string(plain.size()) + " bytes");
    const decoded result = decode(encode(options, plain), plain.size());
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.output == plain);
  }
}

TEST(Xz, IgnoresWhatFollowsTheStream) {
  // Each length moves the end of the chunk to another place in the look-ahead buffer, or out of it.
  const bytes plain = a32_code(600);
  const bytes stream = encode("--check=none", plain);
  for (size_t extra = 0; extra < 48; ++extra) {
    const decoded result = decode(stream + bytes(extra, 0xFF), plain.size());
    EXPECT_EQ(result.error, "") << extra;
    EXPECT_EQ(result.output, plain) << extra;
  }
}

TEST(Xz, StopsAtTheCapacity) {
  for (const bytes& plain : {a32_code(300) + bytes(300), noise(300)}) {
    const bytes stream = encode("", plain);
    for (size_t capacity = 0; capacity < plain.size(); ++capacity) {
      const decoded result = decode(stream, capacity);
      ASSERT_EQ(result.error, CORRUPT) << capacity;
      ASSERT_EQ(result.output, bytes_at(plain.data(), capacity));
    }
    EXPECT_EQ(decode(stream, plain.size() + 1).error, "");
  }
}

TEST(Xz, RefusesEveryTruncationAndNeverAcceptsAChangedBitWithWrongBytes) {
  const bytes plain = a32_code(900);
  const bytes stream = encode("--arm --lzma2 --block-size=500", plain);
  for (size_t size = 0; size < stream.size(); ++size) {
    ASSERT_EQ(decode(bytes_at(stream.data(), size), plain.size()).error, CORRUPT) << size;
  }
  size_t accepted = 0;
  for (size_t bit = 0; bit < 8 * stream.size(); ++bit) {
    bytes changed = stream;
    changed[bit / 8] ^= 1 << bit % 8;
    const decoded result = decode(changed, plain.size());
    if (result.error.empty()) {
      ++accepted;
      ASSERT_EQ(result.output, plain) << bit;
    } else {
      ASSERT_EQ(result.error, bit / 8 < 6 ? BAD_MAGIC : CORRUPT) << bit;
    }
  }
  EXPECT_EQ(accepted, 2 * 8);  // The first byte of each block's range coder means nothing.
}

struct fault {
  const char* name;
  std::function<void(stream_recipe&)> apply;
  xzd_result expected;
};

/// Checks the container's own result, and the message that it becomes.
void expect_results(const block_recipe& block, const std::vector<fault>& faults) {
  const std::map<xzd_result, std::string> messages = {{XZD_DONE, ""},
                                                      {XZD_UNSUPPORTED_OPTIONS, UNSUPPORTED},
                                                      {XZD_CORRUPT, CORRUPT},
                                                      {XZD_NO_PROGRESS, CORRUPT}};
  for (const auto& [name, apply, expected] : faults) {
    SCOPED_TRACE(name);
    stream_recipe recipe{.blocks = {block}};
    apply(recipe);
    const bytes stream = build_stream(recipe);
    bytes room(block.plain.size() + 100);
    EXPECT_EQ(decode(stream, room.size()).error, messages.at(expected));

    xzd_io io{stream.data(), 0, static_cast<uint32_t>(stream.size()),
              room.data(),   0, static_cast<uint32_t>(room.size())};
    xzd_state* decoder = xzd_create();
    EXPECT_EQ(xzd_run(*decoder, io), expected);
    EXPECT_EQ(io.input_pos, expected == XZD_DONE ? stream.size() : 0);
    xzd_destroy(decoder);
  }
}

bytes stored_chunk(uint8_t control, const bytes& data) {
  const size_t size = data.size() - 1;
  return bytes{control, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)} + data;
}

block_recipe stored_block(const bytes& plain) { return {stored_chunk(1, plain) + bytes{0}, plain}; }

auto header(const bytes& fields) {
  return [=](stream_recipe& stream) { stream.blocks[0].header = fields; };
}

auto index(const bytes& records) {
  return [=](stream_recipe& stream) { stream.index = records; };
}

TEST(Xz, JudgesContainersThatNoEncoderWrites) {
  const block_recipe abc = stored_block(to_bytes("abc"));  // 7 bytes of data; 23 in all, unpadded.
  const bytes lzma2 = {0x21, 1, 0};
  expect_results(
      abc,
      {
          {"as built", [](auto&) {}, XZD_DONE},
          {"no blocks", [](auto& s) { s.blocks = {}; }, XZD_DONE},
          {"no check",
           [](auto& s) {
             s.flags = {0, 0};
           },
           XZD_DONE},
          {"CRC64",
           [](auto& s) {
             s.flags = {0, 4};
           },
           XZD_UNSUPPORTED_OPTIONS},
          {"reserved stream flag",
           [](auto& s) {
             s.flags = {1, 1};
           },
           XZD_UNSUPPORTED_OPTIONS},
          {"three filters", header(bytes{0x02} + lzma2), XZD_UNSUPPORTED_OPTIONS},
          {"reserved block flag", header(bytes{0x20} + lzma2), XZD_UNSUPPORTED_OPTIONS},
          {"true sizes", header(bytes{0xC0, 7, 3} + lzma2), XZD_DONE},
          {"packed size too small", header(bytes{0x40, 6} + lzma2), XZD_CORRUPT},
          {"packed size too large", header(bytes{0x40, 8} + lzma2), XZD_CORRUPT},
          {"plain size too small", header(bytes{0x80, 2} + lzma2), XZD_CORRUPT},
          {"plain size 2^32 too large", header(bytes{0x80, 0x83, 0x80, 0x80, 0x80, 0x10} + lzma2),
           XZD_CORRUPT},
          {"size not in its shortest form", header(bytes{0x80, 0x83, 0x00} + lzma2), XZD_CORRUPT},
          {"size of ten bytes", header(bytes{0x80, 0x83} + bytes(8, 0x80) + bytes{2} + lzma2),
           XZD_CORRUPT},
          {"size runs off the header", header({0x80, 0x83, 0x80}), XZD_CORRUPT},
          {"another branch filter", header(bytes{0x01, 0x04, 0} + lzma2), XZD_UNSUPPORTED_OPTIONS},
          {"branch filter's start offset", header(bytes{0x01, 0x07, 4, 0, 0, 0, 0} + lzma2),
           XZD_UNSUPPORTED_OPTIONS},
          {"no room for the branch filter", header({0x81, 3, 0x07}), XZD_UNSUPPORTED_OPTIONS},
          {"no room for LZMA2", header({0x80, 3, 0x21}), XZD_CORRUPT},
          {"no room for the dictionary size", header({0x00, 0x21, 1}), XZD_CORRUPT},
          {"another last filter", header({0x00, 0x03, 1, 0}), XZD_UNSUPPORTED_OPTIONS},
          {"two LZMA2 properties", header({0x00, 0x21, 2, 0, 0}), XZD_UNSUPPORTED_OPTIONS},
          {"largest dictionary", header({0x00, 0x21, 1, 39}), XZD_DONE},
          {"beyond it", header({0x00, 0x21, 1, 40}), XZD_UNSUPPORTED_OPTIONS},
          {"longest header", header(bytes{0x00} + lzma2 + bytes(1015)), XZD_DONE},
          {"header padding", header(bytes{0x00} + lzma2 + bytes{0, 0, 1}), XZD_UNSUPPORTED_OPTIONS},
          {"block padding", [](auto& s) { s.blocks[0].padding = 1; }, XZD_CORRUPT},
          {"check of other bytes", [](auto& s) { s.blocks[0].plain[0] ^= 1; }, XZD_CORRUPT},
          {"more than there is room for", [](auto& s) { s.blocks = {stored_block(bytes(104))}; },
           XZD_NO_PROGRESS},
          {"true index", index({1, 23, 3}), XZD_DONE},
          {"index of no blocks", index({0}), XZD_CORRUPT},
          {"index without the check's size", index({1, 19, 3}), XZD_CORRUPT},
          {"index with another plain size", index({1, 23, 4}), XZD_CORRUPT},
          {"index in the wrong order",
           [](auto& s) {
             s.blocks.push_back(stored_block({'d'})), s.index = {2, 21, 1, 23, 3};
           },
           XZD_CORRUPT},
          {"index padding", [](auto& s) { s.blocks = {}, s.index_padding = 1; }, XZD_CORRUPT},
          {"backward size", [](auto& s) { s.backward_size_error = 1; }, XZD_CORRUPT},
          {"footer's check type",
           [](auto& s) {
             s.footer_flags = {0, 0};
           },
           XZD_CORRUPT},
          {"footer's reserved flag",
           [](auto& s) {
             s.footer_flags = {1, 1};
           },
           XZD_CORRUPT},
      });
}

TEST(Xz, JudgesChunksThatNoEncoderWrites) {
  // One chunk: control, two bytes for each size, properties, the range coder's bytes, and the end.
  enum { CONTROL = 0, PLAIN_SIZE_LOW = 2, PACKED_SIZE_LOW = 4, PROPERTIES = 5, CODER = 6 };
  const bytes plain(40, 'a');
  const bytes lzma = run_filter("xz --format=raw --lzma2=lc=0,lp=0,pb=0", plain);
  const auto set = [](size_t at, int value) {
    return [=](stream_recipe& s) { s.blocks[0].data[at] = value; };
  };
  // The same chunk under another control byte, after a chunk that stands for `earlier`.
  const auto after = [&](const bytes& first, const bytes& earlier, uint8_t control) {
    return [=](stream_recipe& s) {
      bytes second = lzma;
      second[CONTROL] = control;
      if (control < 0xC0) {
        second.erase(second.begin() + PROPERTIES);
      }
      s.blocks = {{first + second, earlier + plain}};
    };
  };
  const bytes unended = bytes_at(lzma.data(), lzma.size() - 1);
  expect_results(
      {lzma, plain},
      {
          {"as encoded", [](auto&) {}, XZD_DONE},
          {"no chunks",
           [](auto& s) {
             s.blocks = {{{0}, {}}};
           },
           XZD_DONE},
          {"first chunk keeps the window", set(CONTROL, 0xC0), XZD_CORRUPT},
          {"first stored chunk keeps it",
           [](auto& s) {
             s.blocks = {{stored_chunk(2, {1}) + bytes{0}, {1}}};
           },
           XZD_CORRUPT},
          {"control 0x03",
           [](auto& s) {
             s.blocks = {{stored_chunk(1, {1}) + stored_chunk(3, {2}) + bytes{0}, {1, 2}}};
           },
           XZD_CORRUPT},
          {"properties after a stored chunk", after(stored_chunk(1, {1}), {1}, 0xC0), XZD_DONE},
          {"state reset", after(unended, plain, 0xA0), XZD_DONE},
          {"no properties after a window reset",
           after(unended + stored_chunk(1, {1}), plain + bytes{1}, 0xA0), XZD_CORRUPT},
          {"pb of 5", set(PROPERTIES, 225), XZD_CORRUPT},
          {"lc + lp of 5", set(PROPERTIES, 9 + 4), XZD_CORRUPT},
          {"no room for the coder's start", set(PACKED_SIZE_LOW, 3), XZD_CORRUPT},
          {"packed bytes missing", set(PACKED_SIZE_LOW, lzma[PACKED_SIZE_LOW] - 1), XZD_CORRUPT},
          {"packed byte left over",
           [](auto& s) { s.blocks[0].data.push_back(0), ++s.blocks[0].data[PACKED_SIZE_LOW]; },
           XZD_CORRUPT},
          {"match runs past the chunk",
           [](auto& s) { s.blocks[0].plain.pop_back(), --s.blocks[0].data[PLAIN_SIZE_LOW]; },
           XZD_CORRUPT},
          {"coder does not end at 0", set(lzma.size() - 2, lzma[lzma.size() - 2] + 1), XZD_CORRUPT},
          {"match into an empty window", set(CODER + 1, 0xFF), XZD_CORRUPT},
      });
}

TEST(Xz, HoldsMatchesToTheDeclaredDictionary) {
  for (const size_t distance : {4096, 4097}) {
    const bytes plain = noise(100) + bytes(distance - 100) + noise(100);
    const bytes stream =
        build_stream({.blocks = {{run_filter("xz --format=raw --lzma2", plain), plain}}});
    EXPECT_EQ(decode(stream, plain.size()).error, distance == 4096 ? "" : CORRUPT);
  }
}

TEST(Xz, ReportsAHeapThatIsTooSmall) {
  const bytes stream = build_stream({});
  const uint32_t exact = sizeof(xzd_state) + sizeof(bcj_state) + sizeof(lzma2_state);
  for (const uint32_t size : {1U, uint32_t{sizeof(xzd_state)} + 1, exact}) {
    EXPECT_EQ(decode(stream, 0, size).error, "XZ decompressor ran out of memory") << size;
  }
  EXPECT_EQ(decode(stream, 0, exact + 1).error, "");
}

TEST(Heap, BumpsAndRewindsWhenEmpty) {
  set_heap(32);
  EXPECT_EQ(heap_alloc(-1), nullptr);
  EXPECT_EQ(address_of(heap_alloc(5)), heap_start);
  EXPECT_EQ(address_of(heap_alloc(3)), heap_start + 8);
  heap_free(nullptr);
  EXPECT_EQ(heap_alloc(16), nullptr);
  heap_end = 0;
  EXPECT_EQ(address_of(heap_alloc(100)), heap_start + 32);
  heap_free(nullptr);
  heap_free(nullptr);
  EXPECT_EQ(heap_next, heap_start);
}

}  // namespace
