// The compositor's per-row steps: every instruction-set level against the
// scalar rows, on random rows of many lengths. Floats are compared bit for
// bit, so a changed order of additions shows even where it would not move
// a final byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compose/rows.h"
#include "kernels/kernel_test_util.h"

namespace {

using zol::compose::RowOps;

// Lengths sit on and around multiples of 16, 32, 64 and 128, with odd ones such as 1, 161 and 1921
// mixed in, so rows end both exactly on a power-of-two step and part way past one.
const int kLengths[] = {1, 15, 16, 31, 32, 33, 63, 64, 95, 127, 128, 129, 161, 255, 256, 300, 517, 1280, 1921};

// Each byte is the low eight bits of one generator draw, so the same seed always rebuilds the same
// row and a failure can be reproduced.
std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Mask bytes like a real mask's: stretches of background (0), of person
// (255, or 240..254, which weighs nothing, as the entry functions make it)
// and of soft values, 1 to 150 long, so that whole vector runs of each kind
// occur as well as mixed ones.
std::vector<std::uint8_t> random_mask(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n;) {
    // A stretch is 1 to 150 bytes, clipped to what is left so that i stops exactly at n; with n =
    // 15 and a draw of 100, the single stretch is 15 long.
    const std::size_t length = std::min<std::size_t>(n - i, 1 + rng() % 150);
    // The four kinds are equally likely; kind 3 is a fully random byte, which can itself land on
    // 0, 255 or 240..254.
    const unsigned kind = rng() % 4;
    for (std::size_t k = 0; k < length; ++k, ++i) {
      // 240 + rng() % 15 spans 240..254, the values just below 255.
      v[i] = kind == 0   ? 0
             : kind == 1 ? 255
             : kind == 2 ? static_cast<std::uint8_t>(240 + rng() % 15)
                         : static_cast<std::uint8_t>(rng());
    }
  }
  return v;
}

// memcmp compares the stored bits, so a result rounded differently in its last place fails here
// even when it equals the expected value to many digits.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every level from kSSE41 up to best_level() is checked against the scalar rows, never the scalar
// rows against themselves; on a machine whose best level is below kSSE41 the body never runs.
template <typename Body>
void for_each_vector_level(Body body) {
  const RowOps& scalar = zol::compose::ops_for(zol::cpu::kScalar);
  for (int l = zol::cpu::kSSE41; l <= zol::cpu::best_level(); ++l) {
    const auto level = static_cast<zol::cpu::Level>(l);
    SCOPED_TRACE(zol::cpu::level_name(level));
    body(scalar, zol::compose::ops_for(level));
  }
}

TEST(ComposeRows, AccumulateMatchesScalar) {
  std::mt19937 rng = zol_test::seeded_rng("compose rows accumulate");
  for_each_vector_level([&](const RowOps& scalar, const RowOps& ops) {
    for (int channels : {3, 4}) {
      for (int width : kLengths) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(channels));
        const auto frame = random_bytes(rng, static_cast<std::size_t>(width) * channels);
        const auto mask = random_mask(rng, width);
        // Sums already under way, as after earlier rows.
        std::vector<std::uint32_t> num(static_cast<std::size_t>(width) * channels), den(width);
        // The starting sums are not zero: num below 1000000 and den below 10000. A level that
        // overwrote the sums instead of adding to them would therefore fail.
        for (auto& v : num) v = rng() % 1000000;
        for (auto& v : den) v = rng() % 10000;
        const auto frame1 = random_bytes(rng, static_cast<std::size_t>(width) * channels);
        const auto mask1 = random_mask(rng, width);
        // One row, and two rows at once.
        for (int rows = 1; rows <= 2; ++rows) {
          SCOPED_TRACE(rows == 1 ? "accumulate" : "accumulate2");
          // Each side starts from its own copy of the same sums.
          auto num_scalar = num, den_scalar = den, num_level = num, den_level = den;
          if (rows == 1) {
            scalar.accumulate(frame.data(), mask.data(), width, channels, num_scalar.data(), den_scalar.data());
            ops.accumulate(frame.data(), mask.data(), width, channels, num_level.data(), den_level.data());
          } else {
            // The two-row scalar step is two one-row steps.
            scalar.accumulate(frame.data(), mask.data(), width, channels, num_scalar.data(), den_scalar.data());
            scalar.accumulate(frame1.data(), mask1.data(), width, channels, num_scalar.data(), den_scalar.data());
            // accumulate2 takes both rows in one call, and its result must equal the two scalar
            // one-row steps applied in turn.
            ops.accumulate2(frame.data(), mask.data(), frame1.data(), mask1.data(), width, channels,
                            num_level.data(), den_level.data());
          }
          ASSERT_EQ(den_level, den_scalar);
          if (channels == 3) {
            // With three channels every num entry is a colour sum, so the whole vector must match.
            ASSERT_EQ(num_level, num_scalar);
          } else {
            // The fourth byte's sums are never read; the colours' must match.
            for (int x = 0; x < width; ++x) {
              for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(num_level[x * 4 + c], num_scalar[x * 4 + c]) << x << "," << c;
              }
            }
          }
        }
      }
    }
  });
}

TEST(ComposeRows, BlendMatchesScalarAlsoInPlace) {
  std::mt19937 rng = zol_test::seeded_rng("compose rows blend");
  for_each_vector_level([&](const RowOps& scalar, const RowOps& ops) {
    for (int channels : {3, 4}) {
      for (int width : kLengths) {
        // t runs from 0 to 256 inclusive, so both ends and the value just past a byte are covered.
        for (int t : {0, 1, 37, 128, 255, 256}) {
          SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(channels) + " t " + std::to_string(t));
          const std::size_t bytes = static_cast<std::size_t>(width) * channels;
          const auto frame = random_bytes(rng, bytes);
          const auto mask = random_mask(rng, width);
          const auto b0 = random_bytes(rng, bytes);
          const auto b1 = random_bytes(rng, bytes);
          // Both outputs are 16 bytes longer and filled with 0xA5, and ASSERT_EQ compares whole
          // vectors. A level that writes past width * channels bytes changes that tail and fails.
          std::vector<std::uint8_t> expected(bytes + 16, 0xA5), out(bytes + 16, 0xA5);
          scalar.blend(frame.data(), mask.data(), b0.data(), b1.data(), t, width, channels, expected.data());
          ops.blend(frame.data(), mask.data(), b0.data(), b1.data(), t, width, channels, out.data());
          ASSERT_EQ(out, expected);
          auto in_place = frame;
          // The frame serves as input and output at once; only the first bytes are compared, since
          // in_place has no guard tail.
          ops.blend(in_place.data(), mask.data(), b0.data(), b1.data(), t, width, channels, in_place.data());
          ASSERT_TRUE(std::equal(in_place.begin(), in_place.end(), expected.begin()));
        }
      }
    }
  });
}

TEST(ComposeRows, BlurPassesMatchScalarBitForBit) {
  std::mt19937 rng = zol_test::seeded_rng("compose rows blur");
  // Values up to 4e6 keep the float sums large enough that their rounding depends on the order of
  // the additions.
  std::uniform_real_distribution<float> value(0.0f, 4.0e6f);
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  for_each_vector_level([&](const RowOps& scalar, const RowOps& ops) {
    for (int radius : {0, 1, 2, 5, 13, 31}) {
      for (int count : kLengths) {
        SCOPED_TRACE("radius " + std::to_string(radius) + " count " + std::to_string(count));
        // radius + 1 weights, and count + 2 * radius inputs, so each output has radius inputs on
        // either side.
        std::vector<float> w(radius + 1);
        for (auto& v : w) v = weight(rng);
        std::vector<float> padded(count + 2 * radius);
        for (auto& v : padded) v = value(rng);
        std::vector<float> expected(count), out(count);
        scalar.blur_horizontal(padded.data(), expected.data(), count, w.data(), radius);
        ops.blur_horizontal(padded.data(), out.data(), count, w.data(), radius);
        ASSERT_TRUE(same_bits(out, expected)) << "horizontal";

        // The vertical pass reads 2 * radius + 1 rows through pointers; radius 0 gives a single
        // row.
        std::vector<std::vector<float>> rows(2 * radius + 1, std::vector<float>(count));
        std::vector<const float*> pointers;
        for (auto& row : rows) {
          for (auto& v : row) v = value(rng);
          pointers.push_back(row.data());
        }
        scalar.blur_vertical(pointers.data(), expected.data(), count, w.data(), radius);
        ops.blur_vertical(pointers.data(), out.data(), count, w.data(), radius);
        ASSERT_TRUE(same_bits(out, expected)) << "vertical";
      }
    }
  });
}

TEST(ComposeRows, WidenMatchesScalar) {
  std::mt19937 rng = zol_test::seeded_rng("compose rows widen");
  for_each_vector_level([&](const RowOps& scalar, const RowOps& ops) {
    for (int count : {1, 2, 7, 40}) {
      SCOPED_TRACE(count);
      // src is 16 * count + 16 bytes.
      const auto src = random_bytes(rng, 16 * static_cast<std::size_t>(count) + 16);
      // Runs that overlap and read overlapping windows, weights 0..256.
      std::vector<zol::compose::WidenRun> runs(count);
      for (int k = 0; k < count; ++k) {
        // start is at most 16 * count and indices are below 16, so every read stays at or below 16
        // * count + 15, the last byte of src.
        runs[k].start = static_cast<std::int32_t>(rng() % (16 * count + 1));
        // The last run (when there is more than one) moves back 5 bytes, so its 16 bytes overlap
        // the previous run's. Both implementations must then agree on which run's bytes win. With
        // count 7 it writes 91..106, and bytes 107..111 keep their 0xA5 fill.
        runs[k].at = k == count - 1 && k > 0 ? 16 * k - 5 : 16 * k;
        for (int e = 0; e < 16; ++e) {
          runs[k].first[e] = static_cast<std::uint8_t>(rng() % 16);
          runs[k].second[e] = static_cast<std::uint8_t>(rng() % 16);
          // Entry 0 has weight 0 and entry 1 has weight 256, the two ends; the others are random
          // in 0..256.
          runs[k].weight[e] = static_cast<std::uint16_t>(e == 0 ? 0 : e == 1 ? 256 : rng() % 257);
        }
      }
      // The 0xA5 fill makes any byte that one side writes and the other skips show as a
      // difference.
      std::vector<std::uint8_t> expected(16 * static_cast<std::size_t>(count), 0xA5), out(expected.size(), 0xA5);
      scalar.widen(src.data(), runs.data(), count, expected.data());
      ops.widen(src.data(), runs.data(), count, out.data());
      ASSERT_EQ(out, expected);
    }
  });
}

}  // namespace
