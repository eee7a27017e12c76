#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <unistd.h>

#include "common/memory.h"
#include "support/allocator_may_fail.h"

using namespace zbhevc;

namespace {

uint8_t* as_bytes(void* p) { return static_cast<uint8_t*>(p); }

TEST(MemoryRoutines, TwoDimensionalLayout) {
  struct Case {
    int rows, cols, size;
    int area;  // bytes of the row table, rounded up to 16
  };
  for (Case c :
       {Case{.rows = 3, .cols = 5, .size = 1, .area = 32}, Case{.rows = 2, .cols = 7, .size = 1, .area = 16},
        Case{.rows = 1, .cols = 9, .size = 4, .area = 16}, Case{.rows = 4, .cols = 3, .size = 2, .area = 32}}) {
    uint8_t** t = nullptr;
    void* block = get_mem2D(&t, c.rows, c.cols, c.size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block, static_cast<void*>(t));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    uint8_t* data = as_bytes(block) + c.area;
    for (int r = 0; r < c.rows; ++r) EXPECT_EQ(t[r], data + r * c.cols * c.size) << "row " << r;
    std::memset(data, 0xAB, size_t(c.rows) * c.cols * c.size);  // whole data area is writable
    free_mem(block);
  }
}

TEST(MemoryRoutines, ThreeDimensionalLayout) {
  int16_t*** t = nullptr;
  void* block = get_mem3D(&t, 2, 3, 4, 2);
  ASSERT_NE(block, nullptr);
  auto** level0 = reinterpret_cast<uint8_t**>(block);
  auto** level1 = reinterpret_cast<uint8_t**>(as_bytes(block) + 16);
  uint8_t* data = as_bytes(block) + 96;
  EXPECT_EQ(level0[0], reinterpret_cast<uint8_t*>(level1));
  EXPECT_EQ(level0[1], reinterpret_cast<uint8_t*>(level1 + 3));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(level1[i], data + 8 * i) << i;
  t[1][2][3] = 77;
  EXPECT_EQ(reinterpret_cast<int16_t*>(data)[23], 77);
  free_mem(block);
}

TEST(MemoryRoutines, DegenerateDimensions) {
  uint8_t** t = reinterpret_cast<uint8_t**>(1);
  EXPECT_EQ(get_mem2D(&t, 0, 5, 1), nullptr);
  EXPECT_EQ(t, nullptr);
  int*** u = reinterpret_cast<int***>(1);
  EXPECT_EQ(get_mem3D(&u, 0, 5, 5, 4), nullptr);
  EXPECT_EQ(u, nullptr);
  // A zero second dimension is a plain one-dimensional block.
  uint8_t* flat = nullptr;
  void* b = get_mem2D(&flat, 6, 0, 1);
  EXPECT_EQ(static_cast<void*>(flat), b);
  free_mem(b);
  free_mem(nullptr);
}

TEST(MemoryRoutines, OneDimensionalIsAligned) {
  uint8_t* p = nullptr;
  EXPECT_EQ(get_mem1Dnew(&p, 1000, 3), p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(p, 0, 3000 + kBlockSlack);
  free_mem(p);
}

TEST(MemoryRoutines, FailureRaisesNamedText) {
  try {
    uint8_t* p = nullptr;
    get_mem1Dnew(&p, 0x7fffffff, 0x7fff);  // far beyond any address space
    FAIL() << "no exception";
  } catch (char* text) {
    EXPECT_STREQ(text, "Could not allocate memory: get_mem1Dnew");
  }
}

// Picture buffers: zero, cache-line aligned, writable through the slack,
// counted while held, and refused with the caller's name when too large.
TEST(ZeroedBlocks, AreZeroAlignedCountedAndNamedOnFailure) {
  const int64_t held = zeroed_block_bytes_in_use();
  const size_t bytes = 3 * 4096 + 5;
  uint8_t* p = get_zeroed_block(bytes, "test block");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  size_t nonzero = 0;
  for (size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  std::memset(p, 1, bytes + kBlockSlack);
  EXPECT_EQ(zeroed_block_bytes_in_use() - held, int64_t(bytes + kZeroedBlockOverhead));
  free_zeroed_block(p);
  free_zeroed_block(nullptr);
  EXPECT_EQ(zeroed_block_bytes_in_use(), held);
  try {
    get_zeroed_block(size_t(1) << 62, "test block");
    FAIL() << "no exception";
  } catch (char* text) {
    EXPECT_STREQ(text, "Could not allocate memory: test block");
  }
  EXPECT_EQ(zeroed_block_bytes_in_use(), held);
}

// The zeroed tables have the layout of get_mem2D and get_mem3D, over zeros.
TEST(ZeroedBlocks, TablesKeepTheMultiDimensionalLayout) {
  uint8_t** t2 = nullptr;
  void* b2 = get_zeroed_mem2D(&t2, 3, 5, 1);
  ASSERT_EQ(static_cast<void*>(t2), b2);
  EXPECT_EQ(t2[0], as_bytes(b2) + 32);
  EXPECT_EQ(t2[2], t2[0] + 10);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(t2[0][i], 0) << i;
  free_zeroed_block(b2);
  int16_t*** t3 = nullptr;
  void* b3 = get_zeroed_mem3D(&t3, 2, 3, 4, 2);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(t3[1]), as_bytes(b3) + 16 + 3 * 8);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(t3[0][0]), as_bytes(b3) + 96);
  EXPECT_EQ(t3[1][2], t3[0][0] + 20);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(t3[0][0][i], 0) << i;
  free_zeroed_block(b3);
}

// The accounting sums the held blocks per name and sees which of their pages
// are resident: a block written in two pages holds those and its header's.
TEST(ZeroedBlocks, PartsCountHeldAndResidentBytesPerName) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const char* name = "accounting test block";
  const auto find = [&] {
    for (const ZeroedBlockPart& p : zeroed_block_parts())
      if (std::strcmp(p.name, name) == 0) return p;
    return ZeroedBlockPart{};
  };
  uint8_t* a = get_zeroed_block(64 * page, name);
  uint8_t* b = get_zeroed_block(64 * page, name);
  a[10 * page] = 1;
  a[20 * page] = 1;
  const ZeroedBlockPart part = find();
  EXPECT_EQ(part.blocks, 2);
  EXPECT_EQ(part.bytes, 2 * int64_t(64 * page + kZeroedBlockOverhead));
  // Blocks from the heap (sanitizer builds) count as resident throughout.
  if (part.resident != part.bytes) {
    EXPECT_EQ(part.resident, int64_t(4 * page));
  }
  free_zeroed_block(a);
  EXPECT_EQ(find().blocks, 1);
  free_zeroed_block(b);
  EXPECT_EQ(find().blocks, 0);
  EXPECT_GT(process_memory().resident, 0);
}

}  // namespace
