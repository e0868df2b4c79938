/*
 * Checks that apply_lut replaces each byte of a buffer, in place, with the table entry that byte
 * indexes. It does this at every CPU level, for every length from 0 to 200 and for every index
 * value. It also checks that a count of zero or less, or a null table, leaves the buffer
 * untouched.
 */
#include "kernels/lut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "kernel_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ApplyLut, EveryLevelMatchesTheTable) {
  std::mt19937 rng = zol_test::seeded_rng("ApplyLut.EveryLevel");
  const Bytes table = zol_test::random_bytes(rng, 256);
  // Each count from 0 to 200 gets fresh random data, and the guarded buffer reports any write past
  // the count.
  for (int count = 0; count <= 200; ++count) {
    const Bytes data = zol_test::random_bytes(rng, static_cast<std::size_t>(count));
    zol_test::for_each_level([&](zol::cpu::Level) {
      zol_test::Guarded<std::uint8_t> buf(data.size());
      std::copy(data.begin(), data.end(), buf.data());
      zol::apply_lut(table.data(), buf.data(), count);
      for (int i = 0; i < count; ++i) ASSERT_EQ(buf[i], table[data[i]]) << count << " @" << i;
      ASSERT_TRUE(buf.guards_intact());
    });
  }
}

// Every index once, so each entry of the table is reached on every path.
TEST(ApplyLut, AllIndices) {
  Bytes table(256);
  // Because 7 is odd, i * 7 modulo 256 visits every index once, so the entries are all distinct
  // and a wrong lookup always shows; for example, index 1 maps to 255 - 7 = 248.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(255 - ((i * 7) & 255));
  zol_test::for_each_level([&](zol::cpu::Level) {
    Bytes data(512);
    // The first half holds 0 to 255 rising; the second half holds the same values falling, from
    // 255 down to 0.
    std::iota(data.begin(), data.begin() + 256, 0);
    std::iota(data.begin() + 256, data.end(), 0);
    std::reverse(data.begin() + 256, data.end());
    const Bytes before = data;
    zol::apply_lut(table.data(), data.data(), static_cast<int>(data.size()));
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], table[before[i]]) << i;
  });
}

TEST(ApplyLut, NothingToDo) {
  Bytes table(256, 0);
  for (int count : {0, -5}) {
    zol_test::Guarded<std::uint8_t> buf(8);
    zol::apply_lut(table.data(), buf.data(), count);
    EXPECT_TRUE(buf.untouched());
  }
  zol_test::Guarded<std::uint8_t> buf(8);
  zol::apply_lut(nullptr, buf.data(), 8);
  EXPECT_TRUE(buf.untouched());
  // Only checks that a null buffer with a positive count returns without faulting; there is
  // nothing to inspect afterwards.
  zol::apply_lut(table.data(), nullptr, 8);
}

}  // namespace
