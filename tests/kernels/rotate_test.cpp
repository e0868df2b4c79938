/*
 * Checks zol_rotate_rgbrgb, which turns an interleaved image of ch bytes per pixel by 0, 90, 180
 * or 270 degrees into a separate buffer and reports the turned width and height. Small hand-worked
 * cases fix the direction of each turn. ref_rotate is a plain per-pixel reference that random
 * images are compared against at every CPU level, and repeated turns must give back the input.
 * Further cases check that bad arguments and other angles write nothing, and that the vector paths
 * stay inside both buffers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel_test_util.h"
#include "zol/kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every test calls the unsigned-char instantiation through this one name.
constexpr auto rotate = zol::zol_rotate_rgbrgb<unsigned char>;

// Result of one call: the status, the output bytes and the sizes the call reported.
struct Rotated {
  zol::ZOL_RET ret;
  Bytes pixels;
  int width, height;
};

Rotated run(Bytes src, int w, int h, int ch, int angle) {
  // The output gets the source's byte count, since a turn only moves pixels. It is prefilled with
  // 0xEE and the sizes start at -1, so any byte or size the call leaves unwritten shows up in the
  // comparisons.
  Rotated r{zol::ZOL_RET_OK, Bytes(src.size(), 0xEE), -1, -1};
  r.ret = rotate(src.data(), w, h, ch, angle, r.pixels.data(), r.width, r.height);
  return r;
}

// Pixel (row r, column k) of the turned image, straight from the definition.
Bytes ref_rotate(const Bytes& src, int w, int h, int ch, int angle) {
  Bytes out(src.size());
  // Quarter turns swap the sizes: a 3 x 1 image turned by 90 degrees is 1 wide and 3 tall.
  const bool turned = angle == 90 || angle == 270;
  const int ow = turned ? h : w;
  const int oh = turned ? w : h;
  for (int r = 0; r < oh; ++r) {
    for (int k = 0; k < ow; ++k) {
      int sy = r, sx = k;
      // Trace for the 2 x 2 image a b / c d at 90: output (0,0) reads source row 1, column 0,
      // which is 'c', and (0,1) reads row 0, column 0, which is 'a'. That gives c a / d b, a
      // clockwise turn.
      if (angle == 90) sy = h - 1 - k, sx = r;
      if (angle == 180) sy = h - 1 - r, sx = w - 1 - k;
      if (angle == 270) sy = k, sx = w - 1 - r;
      // All ch bytes of a pixel are copied together, so channels never change order within a
      // pixel.
      for (int c = 0; c < ch; ++c) out[(r * ow + k) * ch + c] = src[(sy * w + sx) * ch + c];
    }
  }
  return out;
}

TEST(Rotate, TwoByTwo) {
  // a b / c d
  const Bytes src = {'a', 'b', 'c', 'd'};
  struct Case {
    int angle;
    Bytes expected;
  };
  // Angle 0 must copy the image unchanged, and 270 undoes 90, reading b d / a c.
  for (const Case& c : {Case{0, {'a', 'b', 'c', 'd'}}, Case{90, {'c', 'a', 'd', 'b'}}, Case{180, {'d', 'c', 'b', 'a'}},
                        Case{270, {'b', 'd', 'a', 'c'}}}) {
    const Rotated r = run(src, 2, 2, 1, c.angle);
    EXPECT_EQ(r.ret, zol::ZOL_RET_OK);
    EXPECT_EQ(r.pixels, c.expected) << c.angle;
  }
}

TEST(Rotate, PixelsMoveWholeAndSizesSwap) {
  // 3 x 1 image of two-byte pixels.
  const Bytes src = {1, 2, 3, 4, 5, 6};
  // The pixels are 12, 34 and 56 in one row. A 90-degree turn stacks them top to bottom in the
  // same order, so the bytes stay the same while the sizes swap. Both 270 and 180 reverse the
  // pixel order but keep each pair, such as 5,6, intact.
  Rotated r = run(src, 3, 1, 2, 90);
  EXPECT_EQ(r.pixels, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r.width, 1);
  EXPECT_EQ(r.height, 3);
  r = run(src, 3, 1, 2, 270);
  EXPECT_EQ(r.pixels, (Bytes{5, 6, 3, 4, 1, 2}));
  r = run(src, 3, 1, 2, 180);
  EXPECT_EQ(r.pixels, (Bytes{5, 6, 3, 4, 1, 2}));
  EXPECT_EQ(r.width, 3);
  EXPECT_EQ(r.height, 1);
}

TEST(Rotate, MatchesDefinitionAndFourQuarterTurnsGiveTheInputBack) {
  std::mt19937 rng = zol_test::seeded_rng("Rotate.MatchesDefinition");
  struct Size {
    int w, h;
  };
  // Sizes whose turns are whole 16- and 8-pixel blocks, blocks with edge
  // strips of every width, and images narrower than a block.
  std::vector<Size> sizes = {{1, 1}, {1, 7}, {7, 1}, {32, 32}, {33, 31}, {64, 65}, {100, 3}, {48, 32}, {56, 24}, {31, 47}, {16, 15}};
  // Eight more sizes from 1 to 90 come from the named seeded generator, so a failure repeats on a
  // rerun.
  for (int n = 0; n < 8; ++n) sizes.push_back({zol_test::random_int(rng, 1, 90), zol_test::random_int(rng, 1, 90)});
  for (const Size& s : sizes) {
    for (int ch : {1, 2, 3, 4, 5}) {
      SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << "x" << ch);
      const Bytes src = zol_test::random_bytes(rng, static_cast<std::size_t>(s.w) * s.h * ch);
      // The comparison runs once for each level that for_each_level visits; the body itself
      // ignores the Level value.
      zol_test::for_each_level([&](zol::cpu::Level) {
        for (int angle : {0, 90, 180, 270}) {
          const Rotated r = run(src, s.w, s.h, ch, angle);
          ASSERT_EQ(r.pixels, ref_rotate(src, s.w, s.h, ch, angle)) << angle;
        }
      });
      // Four 90-degree turns are chained, each feeding the last output and its reported sizes into
      // the next call, and together they must give back the source bytes and sizes.
      Bytes image = src;
      int w = s.w, h = s.h;
      for (int turn = 0; turn < 4; ++turn) {
        const Rotated r = run(image, w, h, ch, 90);
        ASSERT_EQ(r.ret, zol::ZOL_RET_OK);
        image = r.pixels;
        w = r.width;
        h = r.height;
      }
      EXPECT_EQ(image, src);
      EXPECT_EQ(w, s.w);
      EXPECT_EQ(h, s.h);
      // A 270-degree turn gives an h x w image. Turning that by 90, with the sizes passed swapped,
      // must undo it.
      const Rotated back = run(run(src, s.w, s.h, ch, 270).pixels, s.h, s.w, ch, 90);
      EXPECT_EQ(back.pixels, src);
    }
  }
}

TEST(Rotate, BadArgumentsAndOtherAngles) {
  struct Case {
    const char* what;
    bool null_src, null_dst;
    int w, h, ch, angle;
    zol::ZOL_RET expected;
  };
  // Null pointers report ZOL_RET_ERR_MEMORY even with width 0, so the pointer checks come before
  // the size checks. 32768 * 32768 * 2 is 2^31 bytes, one more than INT_MAX. Angles other than the
  // four turns return OK.
  const Case cases[] = {
      {"null source", true, false, 2, 2, 1, 90, zol::ZOL_RET_ERR_MEMORY},
      {"null destination", false, true, 2, 2, 1, 90, zol::ZOL_RET_ERR_MEMORY},
      {"null source before width", true, false, 0, 2, 1, 90, zol::ZOL_RET_ERR_MEMORY},
      {"width 0", false, false, 0, 2, 1, 90, zol::ZOL_RET_ERR_PARAM},
      {"height -1", false, false, 2, -1, 1, 0, zol::ZOL_RET_ERR_PARAM},
      {"channels 0", false, false, 2, 2, 0, 90, zol::ZOL_RET_ERR_PARAM},
      {"channels -3", false, false, 2, 2, -3, 180, zol::ZOL_RET_ERR_PARAM},
      {"image of 2^31 bytes", false, false, 32768, 32768, 2, 90, zol::ZOL_RET_ERR_PARAM},
      {"angle 45", false, false, 2, 2, 1, 45, zol::ZOL_RET_OK},
      {"angle -90", false, false, 2, 2, 1, -90, zol::ZOL_RET_OK},
      {"angle 360", false, false, 2, 2, 1, 360, zol::ZOL_RET_OK},
  };
  Bytes src = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The destination is a four-byte guarded buffer, and the sizes are seeded with -5 and -6.
    // Every case, including the angles that return OK, must leave the buffer and both sizes
    // unwritten.
    zol_test::Guarded<std::uint8_t> dst(4);
    int out_width = -5, out_height = -6;
    EXPECT_EQ(rotate(c.null_src ? nullptr : src.data(), c.w, c.h, c.ch, c.angle, c.null_dst ? nullptr : dst.data(),
                     out_width, out_height),
              c.expected);
    EXPECT_TRUE(dst.untouched());
    EXPECT_EQ(out_width, -5);
    EXPECT_EQ(out_height, -6);
  }
}

// The source ends at an unreadable page and the destination has guard
// bytes: the vector blocks read and write nothing outside the images, with
// whole blocks reaching the last pixel (48 x 40 and 64 x 48) or edge strips
// (45 x 37).
TEST(Rotate, StaysInsideBothImages) {
  std::mt19937 rng = zol_test::seeded_rng("Rotate.StaysInsideBothImages");
  for (int ch : {3, 4}) {
    for (const auto& size : {std::pair<int, int>{48, 40}, std::pair<int, int>{64, 48}, std::pair<int, int>{45, 37}}) {
      const int w = size.first, h = size.second;
      // The source sits at the end of its page, so reading even one byte past it faults.
      zol_test::PageEndBuffer src(static_cast<std::size_t>(w) * h * ch);
      // ref_rotate takes this vector copy as its input rather than the page buffer.
      const Bytes image = zol_test::random_bytes(rng, src.size());
      std::copy(image.begin(), image.end(), src.data());
      zol_test::for_each_level([&](zol::cpu::Level) {
        for (int angle : {0, 90, 180, 270}) {
          // A fresh guarded destination for each angle and level keeps one run's writes out of the
          // next check.
          zol_test::Guarded<std::uint8_t> dst(image.size());
          int ow = 0, oh = 0;
          ASSERT_EQ(rotate(src.data(), w, h, ch, angle, dst.data(), ow, oh), zol::ZOL_RET_OK);
          EXPECT_TRUE(dst.guards_intact()) << angle;
          EXPECT_EQ(dst.contents(), ref_rotate(image, w, h, ch, angle)) << angle;
        }
      });
    }
  }
}

}  // namespace
