#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/morphology.h"
#include "tests/kernels/filters_test_util.h"
#include "zol/kernels.h"

namespace {

using filters_test::Guarded;
using filters_test::LevelScope;
using Mask = std::vector<std::uint8_t>;

// The literal window scan: copy, then fill every wholly-inside window that
// holds the key anywhere in the source.
Mask window_scan(const Mask& src, int width, int height, int size, std::uint8_t key) {
  Mask dst = src;
  if (size > height || size < 1) return dst;
  for (int y = 0; y <= height - size; ++y) {
    if (size > width) break;
    for (int x = 0; x <= width - size; ++x) {
      bool found = false;
      for (int j = 0; j < size && !found; ++j) {
        for (int i = 0; i < size && !found; ++i) found = src[(y + j) * width + x + i] == key;
      }
      if (!found) continue;
      for (int j = 0; j < size; ++j) std::memset(&dst[(y + j) * width + x], key, size);
    }
  }
  return dst;
}

Mask erode(Mask src, int width, int height, int size) {
  Mask dst(src.size(), 0x11);
  myenrode(src.data(), dst.data(), width, height, size);
  return dst;
}

Mask dilate(Mask src, int width, int height, int size) {
  Mask dst(src.size(), 0x11);
  mydilate(src.data(), dst.data(), width, height, size);
  return dst;
}

// A value of three kinds: 0, 255 or something in between, each with its
// own probability (`sparse` makes the keys rare so regions stay mixed).
Mask random_mask(std::mt19937& rng, int width, int height, bool binary, double key_share) {
  Mask m(static_cast<std::size_t>(width) * height);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> mid(1, 254);
  for (auto& v : m) {
    const double r = u(rng);
    if (binary) {
      v = r < 0.5 ? 0 : 255;
    } else if (r < key_share) {
      v = 0;
    } else if (r < 2 * key_share) {
      v = 255;
    } else {
      v = static_cast<std::uint8_t>(mid(rng));
    }
  }
  return m;
}

// Ones of a value with a few keys sprinkled in, so that both outcomes of
// the window rule occur at every window size.
Mask sprinkled(std::mt19937& rng, int width, int height, std::uint8_t base, std::uint8_t key, int keys) {
  Mask m(static_cast<std::size_t>(width) * height, base);
  for (int i = 0; i < keys; ++i) m[rng() % m.size()] = key;
  return m;
}

TEST(Morphology, MatchesTheWindowScanOnRandomMasks) {
  std::mt19937 rng(filters_test::seed("Morphology.MatchesTheWindowScanOnRandomMasks"));
  const int dims[] = {1, 2, 3, 5, 8, 15, 16, 17, 31, 32, 33, 56, 63, 64, 65, 96, 129, 140};
  for (zol::cpu::Level level : filters_test::levels()) {
    LevelScope scope(level);
    for (int i = 0; i < 300; ++i) {
      const int width = dims[rng() % std::size(dims)];
      const int height = dims[rng() % std::size(dims)];
      const int sizes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 9, 16, 32, 33, 40, width, height, width + 1};
      const int size = sizes[rng() % std::size(sizes)];
      const int kind = static_cast<int>(rng() % 4);
      Mask src;
      if (kind == 0) src = random_mask(rng, width, height, true, 0);
      if (kind == 1) src = random_mask(rng, width, height, false, 0.1);
      if (kind == 2) src = sprinkled(rng, width, height, 255, 0, 1 + width * height / 400);
      if (kind == 3) src = sprinkled(rng, width, height, 0, 255, 1 + width * height / 400);
      SCOPED_TRACE(testing::Message() << zol::cpu::level_name(level) << ": " << width << "x" << height << " size "
                                      << size << " kind " << kind);
      ASSERT_EQ(erode(src, width, height, size), window_scan(src, width, height, size, 0));
      ASSERT_EQ(dilate(src, width, height, size), window_scan(src, width, height, size, 255));
    }
  }
}

// Rows wider than the vector code's line buffer go in chunks; the flags
// next to each chunk border must carry over.
TEST(Morphology, WideRowsMatchTheWindowScan) {
  std::mt19937 rng(filters_test::seed("Morphology.WideRowsMatchTheWindowScan"));
  for (zol::cpu::Level level : filters_test::levels()) {
    LevelScope scope(level);
    for (int width : {2049, 4500}) {
      for (int size : {2, 5, 32}) {
        SCOPED_TRACE(testing::Message() << zol::cpu::level_name(level) << ": width " << width << " size " << size);
        const int height = size + 3;
        const Mask src = sprinkled(rng, width, height, 200, 0, width / 40);
        ASSERT_EQ(erode(src, width, height, size), window_scan(src, width, height, size, 0));
        const Mask white = sprinkled(rng, width, height, 0, 255, width / 40);
        ASSERT_EQ(dilate(white, width, height, size), window_scan(white, width, height, size, 255));
      }
    }
  }
}

// The worked examples. Where the window scan and the informal summary of
// its effect disagree (a lone 0 among 255s under dilation), the scan holds:
// the 0 lies in windows full of 255 and becomes 255.
TEST(Morphology, WorkedExamples) {
  const int w = 20, h = 16;
  Mask hole(w * h, 255);
  hole[8 * w + 10] = 0;
  const Mask eroded = erode(hole, w, h, 5);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inside = std::abs(x - 10) <= 4 && std::abs(y - 8) <= 4;
      ASSERT_EQ(eroded[y * w + x], inside ? 0 : 255) << x << "," << y;
    }
  }
  EXPECT_EQ(dilate(hole, w, h, 5), Mask(w * h, 255));

  Mask dot(w * h, 0);
  dot[0] = 255;
  const Mask grown = dilate(dot, w, h, 5);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(grown[y * w + x], x <= 4 && y <= 4 ? 255 : 0) << x << "," << y;
  }

  Mask near_corner(w * h, 255);
  near_corner[1 * w + 1] = 0;
  const Mask small = erode(near_corner, w, h, 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(small[y * w + x], x <= 2 && y <= 2 ? 0 : 255) << x << "," << y;
  }
}

// Erosion treats every non-zero value as set and survivors keep their own
// value; dilation spreads only 255.
TEST(Morphology, NonBinaryAsymmetry) {
  const int w = 12, h = 9;
  Mask m(w * h, 128);
  m[4 * w + 6] = 0;
  m[0] = 37;
  const Mask eroded = erode(m, w, h, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool near = std::abs(x - 6) <= 2 && std::abs(y - 4) <= 2;
      ASSERT_EQ(eroded[y * w + x], near ? 0 : m[y * w + x]) << x << "," << y;
    }
  }
  EXPECT_EQ(dilate(m, w, h, 3), m);
}

TEST(Morphology, SizesWithoutAnyWindowCopy) {
  std::mt19937 rng(5);
  const int w = 9, h = 6;
  const Mask src = random_mask(rng, w, h, false, 0.2);
  for (int size : {1, 0, -3, 7, 10, 1000}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(erode(src, w, h, size), src);
    EXPECT_EQ(dilate(src, w, h, size), src);
  }
}

// For a 0/255 mask the band dilated - eroded is 255 exactly where both a 0
// and a 255 lie within reach.
TEST(Morphology, EdgeBandOfABinaryMask) {
  std::mt19937 rng(6);
  const int w = 56, h = 96, size = 5;
  Mask src(w * h, 0);
  for (int y = 20; y < 80; ++y) {
    for (int x = 10 + y / 8; x < 45; ++x) src[y * w + x] = 255;
  }
  const Mask lo = erode(src, w, h, size), hi = dilate(src, w, h, size);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bool zero = false, full = false;
      for (int yy = std::max(0, y - 4); yy <= std::min(h - 1, y + 4); ++yy) {
        for (int xx = std::max(0, x - 4); xx <= std::min(w - 1, x + 4); ++xx) {
          zero |= src[yy * w + xx] == 0;
          full |= src[yy * w + xx] == 255;
        }
      }
      ASSERT_GE(hi[y * w + x], lo[y * w + x]);
      ASSERT_EQ(hi[y * w + x] - lo[y * w + x], zero && full ? 255 : 0) << x << "," << y;
    }
  }
}

// The routines return nothing, so unusable arguments leave the destination
// alone rather than touching memory: null pointers, empty or negative
// sizes, and images of 2^31 pixels or more (offsets would overflow).
TEST(Morphology, UnusableArgumentsDoNothing) {
  struct Call {
    const char* what;
    bool null_src, null_dst;
    int width, height, size;
  };
  const Call calls[] = {
      {"null source", true, false, 8, 8, 3},   {"null destination", false, true, 8, 8, 3},
      {"zero width", false, false, 0, 8, 3},   {"negative height", false, false, 8, -8, 3},
      {"2^31 pixels", false, false, 65536, 32768, 5},
      {"2^31 pixels, no window", false, false, 1 << 30, 2, 5},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    for (auto fn : {myenrode, mydilate}) {
      Guarded src(64, 0x00), dst(64);
      const auto before = dst.snapshot();
      fn(c.null_src ? nullptr : src.data(), c.null_dst ? nullptr : dst.data(), c.width, c.height, c.size);
      EXPECT_TRUE(dst.same_as(before));
    }
  }
}

// The destination is written exactly: nothing before or after it.
TEST(Morphology, WritesOnlyTheImage) {
  std::mt19937 rng(7);
  for (zol::cpu::Level level : filters_test::levels()) {
    LevelScope scope(level);
    for (int width : {1, 17, 56, 100}) {
      SCOPED_TRACE(testing::Message() << zol::cpu::level_name(level) << " width " << width);
      const int height = 9;
      const Mask src = random_mask(rng, width, height, true, 0);
      Guarded dst(src.size());
      myenrode(const_cast<std::uint8_t*>(src.data()), dst.data(), width, height, std::min(width, 5));
      EXPECT_TRUE(dst.guards_intact());
      EXPECT_EQ(Mask(dst.data(), dst.data() + src.size()), window_scan(src, width, height, std::min(width, 5), 0));
    }
  }
}

}  // namespace
