#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "zol/memory.h"

namespace {

int recorded_size(void* p) {
  int size;
  std::memcpy(&size, static_cast<unsigned char*>(p) - 4, sizeof size);
  return size;
}

std::uintptr_t block_start(void* p) {
  std::uintptr_t start;
  std::memcpy(&start, static_cast<unsigned char*>(p) - 16, sizeof start);
  return start;
}

// The handed-out address is the block start plus 43 rounded down to 32.
void expect_layout(void* p, int size) {
  ASSERT_NE(p, nullptr);
  const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(p);
  EXPECT_EQ(addr % 32, 0u);
  EXPECT_EQ((block_start(p) + 43) & ~std::uintptr_t{31}, addr);
  EXPECT_EQ(recorded_size(p), size);
}

TEST(AlignedMemory, MallocAlignsAndRecordsTheSize) {
  for (int size : {1, 2, 31, 32, 33, 100, 4096, 100000}) {
    SCOPED_TRACE(size);
    void* p = zol_malloc(size);
    expect_layout(p, size);
    std::memset(p, 0x5A, static_cast<std::size_t>(size));  // the whole size is usable
    zol_free(p);
  }
}

TEST(AlignedMemory, NonPositiveSizesGetNothing) {
  EXPECT_EQ(zol_malloc(0), nullptr);
  EXPECT_EQ(zol_malloc(-5), nullptr);
  EXPECT_EQ(zol_malloc(INT_MIN), nullptr);
  EXPECT_EQ(zol_realloc(nullptr, 0), nullptr);
  EXPECT_EQ(zol_realloc(nullptr, -1), nullptr);
  zol_free(nullptr);
}

TEST(AlignedMemory, CallocZeroesAndRecordsTheTotal) {
  void* p = zol_calloc(4, 8);
  expect_layout(p, 32);
  const unsigned char* bytes = static_cast<unsigned char*>(p);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  zol_free(p);
}

// The total is formed without wrapping: products beyond int and negative
// factors (whose product may well be positive) are refused.
TEST(AlignedMemory, CallocRefusesBadCountsAndOverflow) {
  struct Case {
    int count, size;
  };
  for (const Case& c : {Case{0, 8}, Case{8, 0}, Case{-2, -3}, Case{-1, 8}, Case{8, -1}, Case{65536, 65536},
                        Case{INT_MAX, 2}, Case{2, INT_MAX}, Case{46341, 46341}}) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
    EXPECT_EQ(zol_calloc(c.count, c.size), nullptr);
  }
}

TEST(AlignedMemory, ReallocOfNullAllocates) {
  void* p = zol_realloc(nullptr, 10);
  expect_layout(p, 10);
  zol_free(p);
}

TEST(AlignedMemory, ReallocNeverShrinks) {
  void* p = zol_malloc(100);
  for (int size : {100, 50, 1, 0, -7}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(zol_realloc(p, size), p);
    EXPECT_EQ(recorded_size(p), 100);
  }
  zol_free(p);
}

TEST(AlignedMemory, ReallocGrowsKeepingTheContents) {
  unsigned char* p = static_cast<unsigned char*>(zol_malloc(100));
  for (int i = 0; i < 100; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
  unsigned char* q = static_cast<unsigned char*>(zol_realloc(p, 200));
  expect_layout(q, 200);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << i;
  std::memset(q + 100, 0, 100);  // the new tail is usable
  zol_free(q);                   // the old block went with the realloc (checked by the leak checker)
}

TEST(AlignedMemory, FreeIgnoresAHeaderWithoutBlock) {
  alignas(32) unsigned char fake[64] = {};
  zol_free(fake + 32);  // block start recorded as null: nothing to release
}

}  // namespace
