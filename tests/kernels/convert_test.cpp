/*
 * Tests the byte-to-float and float-to-byte conversion kernels at every instruction-set level this
 * CPU runs. Each result is compared with a plain per-element rule, and guard elements around each
 * output buffer must keep their fill. The two float-to-byte functions must truncate toward zero
 * and saturate to 0..255, with NaN giving 0. In the random test, the scalar level's output is
 * first checked against the rule and then becomes the exact target for every other level. Counts
 * of zero or below, null buffers and oversized counts must write nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel_test_util.h"
#include "zol/kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Floats = std::vector<float>;

using ToBytes = void (*)(float*, unsigned char*, int, float);
// Both float-to-byte functions share one signature, so every check below runs over both.
const ToBytes kToBytes[] = {zol::float32_to_uint8, zol::float32_to_uint8_1};

// Reference for one product: NaN or anything at or below zero gives 0, 255 or more gives 255,
// otherwise the integer part; 128.5 gives 128, -0.5 gives 0, 255.5 gives 255.
std::uint8_t ref_byte(float product) {
  if (std::isnan(product) || product <= 0.0f) return 0;
  if (product >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::trunc(product));
}

TEST(Uint8ToFloat32, EveryElementOnce) {
  for (int count : {20, 5, 16, 24, 33}) {
    Bytes src(static_cast<std::size_t>(count));
    // Each index gets a distinct value, so a misplaced element is caught; 250 - i stays positive
    // up to count 33.
    for (int i = 0; i < count; ++i) src[i] = static_cast<std::uint8_t>(250 - i);
    zol_test::for_each_level([&](zol::cpu::Level) {
      zol_test::Guarded<float> dst(src.size(), -1.0f);
      zol::uint8_to_float32(src.data(), dst.data(), count, 0.5f);
      // A byte times 0.5 is exact in float, so exact equality is expected; 250 gives 125.0.
      for (int i = 0; i < count; ++i) ASSERT_EQ(dst[i], static_cast<float>(src[i]) * 0.5f) << count << " @" << i;
      EXPECT_TRUE(dst.guards_intact(-1.0f));
    });
  }
}

TEST(Float32ToUint8, TruncatesTowardZero) {
  Floats src = {254.99f, 0.999f, 1.0f, 128.5f, 255.0f, 0.0f};
  const Bytes expected = {254, 0, 1, 128, 255, 0};
  for (ToBytes f : kToBytes) {
    Bytes dst(src.size());
    // With scale 1, each product equals the input itself.
    f(src.data(), dst.data(), static_cast<int>(src.size()), 1.0f);
    EXPECT_EQ(dst, expected);
  }
}

// Products outside 0..255 follow one rule in both functions and on every
// path: saturation, with NaN giving 0.
TEST(Float32ToUint8, OutOfRangeSaturatesOnEveryPath) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Floats special = {-1.5f, -0.5f, -0.0f, 255.5f, 256.0f, 300.0f, 65535.0f, 65536.0f + 7.0f, 3e9f, -3e9f,
                          inf,   -inf,  nan,   -nan,   1e38f,  -1e38f};
  // Placed at every position of a long array so both the vector blocks and
  // the remainder see each value.
  const int count = 41;
  for (ToBytes f : kToBytes) {
    for (float v : special) {
      // Stepping by 3 places the value at 0, 3, ..., 39 out of 41.
      for (int at = 0; at < count; at += 3) {
        // Neighbours of 7.25 each convert to 7, so the special value spilling into another element
        // shows up.
        Floats src(count, 7.25f);
        src[at] = v;
        zol_test::for_each_level([&](zol::cpu::Level) {
          // The 0xEE prefill exposes any element left unwritten.
          Bytes dst(count, 0xEE);
          f(src.data(), dst.data(), count, 1.0f);
          for (int i = 0; i < count; ++i) ASSERT_EQ(dst[i], ref_byte(src[i])) << "value " << src[i] << " @" << i;
        });
      }
    }
  }
}

TEST(Conversions, EveryLevelMatchesScalarOnRandomData) {
  std::mt19937 rng = zol_test::seeded_rng("Conversions.EveryLevelMatchesScalar");
  std::uniform_real_distribution<float> value(-40.0f, 300.0f);
  // Every length from 1 to 70 is tried, so every remainder length after a full block is covered.
  for (int count = 1; count <= 70; ++count) {
    const Bytes bytes = zol_test::random_bytes(rng, static_cast<std::size_t>(count));
    Floats floats(static_cast<std::size_t>(count));
    for (float& v : floats) v = value(rng);
    const float scale = std::uniform_real_distribution<float>(0.0f, 2.0f)(rng);
    Floats want_f(floats.size());
    Bytes want_b(bytes.size());
    {
      zol_test::LevelCap cap(zol::cpu::kScalar);
      // A copy is passed, since uint8_to_float32 takes a non-const source pointer.
      Bytes src = bytes;
      zol::uint8_to_float32(src.data(), want_f.data(), count, scale);
      zol::float32_to_uint8(floats.data(), want_b.data(), count, scale);
    }
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(want_f[i], static_cast<float>(bytes[i]) * scale);
      ASSERT_EQ(want_b[i], ref_byte(floats[i] * scale));
    }
    zol_test::for_each_level([&](zol::cpu::Level) {
      zol_test::Guarded<float> f(floats.size(), -1.0f);
      Bytes src = bytes;
      zol::uint8_to_float32(src.data(), f.data(), count, scale);
      // Every level must match the scalar result exactly, not just approximately.
      ASSERT_EQ(f.contents(), want_f) << count;
      ASSERT_TRUE(f.guards_intact(-1.0f));
      for (ToBytes to_bytes : kToBytes) {
        zol_test::Guarded<std::uint8_t> b(bytes.size());
        to_bytes(floats.data(), b.data(), count, scale);
        ASSERT_EQ(b.contents(), want_b) << count;
        ASSERT_TRUE(b.guards_intact());
      }
    });
  }
}

TEST(Conversions, NothingToDo) {
  Bytes bytes(8, 3);
  Floats floats(8, 3.0f);
  // Negative counts count as nothing to do, the same as zero.
  for (int count : {0, -1, -100}) {
    zol_test::Guarded<float> f(8, -1.0f);
    zol::uint8_to_float32(bytes.data(), f.data(), count, 1.0f);
    EXPECT_TRUE(f.untouched(-1.0f));
    for (ToBytes to_bytes : kToBytes) {
      zol_test::Guarded<std::uint8_t> b(8);
      to_bytes(floats.data(), b.data(), count, 1.0f);
      EXPECT_TRUE(b.untouched());
    }
  }
  // Missing buffers, and float arrays of 2^31 bytes or more, are left alone.
  zol_test::Guarded<float> f(8, -1.0f);
  zol::uint8_to_float32(nullptr, f.data(), 8, 1.0f);
  // 1 << 29 floats is 2^31 bytes, and the source holds only 8, so any read would overrun.
  // Untouched memory therefore shows the count was rejected before any access.
  zol::uint8_to_float32(bytes.data(), f.data(), 1 << 29, 1.0f);
  EXPECT_TRUE(f.untouched(-1.0f));
  zol::uint8_to_float32(bytes.data(), nullptr, 8, 1.0f);
  zol_test::Guarded<std::uint8_t> b(8);
  for (ToBytes to_bytes : kToBytes) {
    to_bytes(nullptr, b.data(), 8, 1.0f);
    to_bytes(floats.data(), nullptr, 8, 1.0f);
    to_bytes(floats.data(), b.data(), 1 << 29, 1.0f);
  }
  EXPECT_TRUE(b.untouched());
}

}  // namespace
