/*
 * Checks CvtColorYUV420spToRGBPlanar, which turns an NV21 frame into three planes of red, green
 * and blue. An NV21 frame is a luma plane followed by interleaved V,U pairs, one pair shared by
 * each 2 x 2 block. ref_planar restates the conversion per pixel in integer arithmetic. Worked
 * colours pin single values, and a sweep of widths and heights compares every CPU level with the
 * reference inside page-end and guarded buffers. Invalid sizes or pointers must leave the
 * destination unwritten.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel_test_util.h"
#include "zol/kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes of an NV21 frame, odd sizes included: ceil(h / 2) chroma rows of
// 2 * ceil(w / 2) bytes after the luma plane.
std::size_t frame_bytes(int w, int h) {
  // Example: 3 x 3 gives 9 luma bytes plus 2 chroma rows of 4, 17 bytes in all; 1 x 1 gives 1 + 2
  // = 3.
  return static_cast<std::size_t>(w) * h + static_cast<std::size_t>(2 * ((w + 1) / 2)) * ((h + 1) / 2);
}

// Saturates to 0..255, so out-of-range sums become 0 or 255 instead of wrapping.
std::uint8_t clamp(long long x) { return static_cast<std::uint8_t>(std::min(255LL, std::max(0LL, x))); }

Bytes ref_planar(const std::uint8_t* src, int w, int h) {
  Bytes out(static_cast<std::size_t>(3) * w * h);
  const int chroma_row = 2 * ((w + 1) / 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Each pixel reads the V,U pair of its 2 x 2 block: row y / 2 of the chroma plane and pair x
      // / 2 within that row. On odd sizes the last column or row therefore has a block of its own.
      const std::uint8_t* group = src + w * h + (y / 2) * chroma_row + 2 * (x / 2);
      // Luma below 16 contributes the same as 16, which is why the Y 0 case gives black like Y 16.
      const long long luma = std::max(src[y * w + x] - 16, 0);
      const long long v = group[0] - 128, u = group[1] - 128;
      // The arithmetic is scaled by 2^20: each channel adds its chroma terms to l, shifts right by
      // 20 and clamps. For Y 128 with neutral chroma, l = 1220542 * 112 + 524288 = 137224992, and
      // 137224992 >> 20 = 130, the grey expected in the worked colours.
      const long long l = 1220542 * luma + 524288;
      // The first plane is red and takes V, the second is green and takes both, and the third is
      // blue and takes U.
      out[y * w + x] = clamp((l + 1673527 * v) >> 20);
      out[w * h + y * w + x] = clamp((l - 852492 * v - 409993 * u) >> 20);
      out[2 * w * h + y * w + x] = clamp((l + 2116026 * u) >> 20);
    }
  }
  return out;
}

// Comparable and printable, so a failed EXPECT_EQ shows all three values.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

// A 2 x 2 frame of one colour.
Rgb convert_one(int y, int v, int u) {
  // Four luma bytes of y, then one V,U pair for the single block.
  Bytes src = {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y),
               static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(u)};
  Bytes dst(12);
  CvtColorYUV420spToRGBPlanar(src.data(), dst.data(), 2, 2);
  for (int p = 0; p < 3; ++p) {
    // Every pixel shares the same luma and chroma, so each plane must be uniform. The first pixel
    // of each plane then stands for the whole colour.
    for (int n = 1; n < 4; ++n) EXPECT_EQ(dst[4 * p + n], dst[4 * p]);
  }
  return {dst[0], dst[4], dst[8]};
}

TEST(Yuv, WorkedColours) {
  struct Case {
    int y, v, u;
    Rgb rgb;
  };
  // Trace of Y 5, V 200: the luma counts as 16, so l = 524288. Red is (524288 + 1673527 * 72) >>
  // 20 = 115, and green's negative sum clamps to 0.
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0}},       {235, 128, 128, {255, 255, 255}}, {128, 128, 128, {130, 130, 130}},
      {128, 200, 128, {245, 72, 130}}, {128, 128, 200, {130, 102, 255}}, {0, 128, 128, {0, 0, 0}},
      {5, 200, 128, {115, 0, 0}},      {255, 0, 255, {74, 255, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert_one(c.y, c.v, c.u), c.rgb) << "Y V U " << c.y << " " << c.v << " " << c.u;
  }
  // Luma below 16 counts as 16.
  EXPECT_EQ(convert_one(3, 200, 40), convert_one(16, 200, 40));
}

TEST(Yuv, EveryLevelAndWidthMatchesTheDefinition) {
  std::mt19937 rng = zol_test::seeded_rng("Yuv.EveryLevelAndWidth");
  for (int w = 1; w <= 70; ++w) {
    for (int h : {1, 2, 3, 4, 7}) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h);
      // The source ends at an unreadable page: no read past its last byte.
      zol_test::PageEndBuffer src(frame_bytes(w, h));
      const Bytes bytes = zol_test::random_bytes(rng, src.size());
      std::copy(bytes.begin(), bytes.end(), src.data());
      // The reference is computed once from the plain copy, outside the level loop.
      const Bytes want = ref_planar(bytes.data(), w, h);
      zol_test::for_each_level([&](zol::cpu::Level) {
        // The guarded destination is exactly three planes, and guards_intact catches writes
        // outside it.
        zol_test::Guarded<std::uint8_t> dst(want.size());
        CvtColorYUV420spToRGBPlanar(src.data(), dst.data(), w, h);
        ASSERT_EQ(dst.contents(), want);
        ASSERT_TRUE(dst.guards_intact());
      });
    }
  }
}

TEST(Yuv, OddSizesUseTheChromaOfTheirOwnBlock) {
  // 3 x 3: two chroma rows of four bytes; pixel (2, 2) is alone in its block.
  Bytes src(9, 128);
  const Bytes chroma = {128, 128, 200, 128,   // row 0: blocks (0,0) grey, (2,0) red
                        128, 200, 128, 128};  // row 1: blocks (0,2) blue, (2,2) grey
  src.insert(src.end(), chroma.begin(), chroma.end());
  Bytes dst(27);
  CvtColorYUV420spToRGBPlanar(src.data(), dst.data(), 3, 3);
  auto red = [&](int x, int y) { return dst[y * 3 + x]; };
  auto blue = [&](int x, int y) { return dst[18 + y * 3 + x]; };
  // Pixel (2,0) reads pair 1 of chroma row 0, V 200 and U 128, which gives the red 245 from the
  // worked colours. Pixel (2,2) reads pair 1 of row 1, which is neutral, so it stays grey at 130.
  EXPECT_EQ(red(2, 0), 245);
  EXPECT_EQ(red(2, 1), 245);
  EXPECT_EQ(blue(0, 2), 255);
  EXPECT_EQ(blue(1, 2), 255);
  EXPECT_EQ(red(2, 2), 130);
  EXPECT_EQ(blue(2, 2), 130);
  EXPECT_EQ(dst, ref_planar(src.data(), 3, 3));
}

TEST(Yuv, NothingToDo) {
  // 64 source bytes cover a 4 x 4 frame of 24 bytes, and the 48-byte destination holds three 4 x 4
  // planes.
  Bytes src(64, 100);
  struct Case {
    int w, h;
    bool null_src, null_dst;
  };
  // Sizes of zero or below, either null pointer, and a 32768 x 32768 frame must each return
  // without writing.
  for (const Case& c : {Case{0, 4, false, false}, Case{-2, 4, false, false}, Case{4, 0, false, false},
                        Case{4, -1, false, false}, Case{4, 4, true, false}, Case{4, 4, false, true},
                        Case{32768, 32768, false, false}}) {
    zol_test::Guarded<std::uint8_t> dst(48);
    CvtColorYUV420spToRGBPlanar(c.null_src ? nullptr : src.data(), c.null_dst ? nullptr : dst.data(), c.w, c.h);
    EXPECT_TRUE(dst.untouched()) << c.w << "x" << c.h;
  }
}

}  // namespace
