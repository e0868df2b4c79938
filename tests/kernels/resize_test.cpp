/*
 * Checks the nearest, grey, bilinear and float-plane resize kernels against a scalar per-pixel
 * model, at every CPU level, on fixed and random shapes. The model maps each destination index to
 * a source index using the scale (src - 1) / (dst - 1). Nearest rounds half up; bilinear blends
 * the neighbours at floor(t) and floor(t) + 1 and truncates. The first and last destination
 * indices are pinned to the source edges. Guarded and page-end buffers detect writes or reads
 * outside the images. Worked examples fix exact values, and a table of bad arguments fixes the
 * return codes and shows the destination is left alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel_test_util.h"
#include "kernels/resize.h"
#include "zol/kernels.h"

namespace {

using zol::ZOL_RET;
using zol::ZOL_RET_ERR_MEMORY;
using zol::ZOL_RET_ERR_PARAM;
using zol::ZOL_RET_OK;
using Bytes = std::vector<std::uint8_t>;
using Floats = std::vector<float>;

// The instances under test, named without template commas (which the test
// macros would split).
constexpr auto nearest_kernel = zol::zol_resize_nearst_avx<unsigned char, unsigned char>;
// Converts three-byte source pixels to a single grey byte per destination pixel.
constexpr auto grey_kernel = zol::zol_resize_nearst_gray_avx<unsigned char, unsigned char>;
constexpr auto bilinear_kernel = zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>;
// These three take byte pixels and write float planes; they differ only in how the source bytes
// are ordered.
constexpr auto bgr_planes_kernel = zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>;
constexpr auto rgb_planes_kernel = zol::zol_resize_nearst_rgbrgb2rrggbb_c3<unsigned char, float>;
constexpr auto planar_planes_kernel = zol::zol_resize_nearst_rrggbb2rrggbb_c3<unsigned char, float>;

// --- A direct, per-pixel model of the kernels ------------------------------

float scale_of(int from, int to) { return static_cast<float>(from - 1) / static_cast<float>(to - 1); }

// The last column is tested first, so a one-pixel-wide destination takes the last source column.
// Interior indices round half up; for 3 to 5 columns the scale is 0.5, so i = 2 gives floor(1.0 +
// 0.5) = 1 and i = 3 gives floor(1.5 + 0.5) = 2.
int nearest_column(int i, int src, int dst) {
  if (i == dst - 1) return src - 1;
  if (i == 0) return 0;
  const float t = scale_of(src, dst) * static_cast<float>(i);
  return static_cast<int>(std::floor(t + 0.5f));
}

// Unlike columns, row 0 is tested first, so a one-row destination takes the first source row.
// Either edge test also keeps scale_of from dividing by zero when dst is 1.
int nearest_row(int j, int src, int dst) {
  if (j == 0) return 0;
  if (j == dst - 1) return src - 1;
  const float t = scale_of(src, dst) * static_cast<float>(j);
  return static_cast<int>(std::floor(t + 0.5f));
}

// The products are summed in this fixed order in single precision and then truncated. For 37, 37,
// 37 the float sum falls just below 37, so the result is 36.
std::uint8_t ref_grey(int p0, int p1, int p2) {
  const float a = static_cast<float>(p0) * 0.299f;
  const float b = static_cast<float>(p1) * 0.587f;
  const float c = static_cast<float>(p2) * 0.114f;
  const float sum = (a + b) + c;
  return static_cast<std::uint8_t>(static_cast<int>(sum));
}

// The two source indices to blend, with fraction as the weight given to high.
struct Lerp {
  int low, high;
  float fraction;
};

// Columns: the last entry is written after the first, so it wins at width
// 1. Rows: the first test wins at height 1.
Lerp lerp_at(int i, int src, int dst, bool column) {
  // Inside the range, low is floor(t) and high is clamped to the last index. For 2 to 3 pixels, i
  // = 1 gives t = 0.5, low 0, high 1 and fraction 0.5.
  if (column && i == dst - 1) return {src - 1, src - 1, 0.0f};
  if (i == 0) return {0, 0, 0.0f};
  if (i == dst - 1) return {src - 1, src - 1, 0.0f};
  const float t = scale_of(src, dst) * static_cast<float>(i);
  const int low = static_cast<int>(std::floor(t));
  return {low, low < src - 1 ? low + 1 : src - 1, t - static_cast<float>(low)};
}

// Blends horizontally within the upper and lower source rows, then blends vertically between those
// two results.
Bytes ref_bilinear(const Bytes& src, int sw, int sh, int dw, int dh) {
  Bytes out(static_cast<std::size_t>(dw) * dh);
  for (int j = 0; j < dh; ++j) {
    const Lerp r = lerp_at(j, sh, dh, false);
    for (int i = 0; i < dw; ++i) {
      const Lerp c = lerp_at(i, sw, dw, true);
      const int a = src[r.low * sw + c.low], b = src[r.low * sw + c.high];
      const int cc = src[r.high * sw + c.low], d = src[r.high * sw + c.high];
      const float upper = c.fraction * static_cast<float>(b - a) + static_cast<float>(a);
      const float lower = c.fraction * static_cast<float>(d - cc) + static_cast<float>(cc);
      const float value = upper + r.fraction * (lower - upper);
      // Truncation, not rounding: the midpoint of 0 and 255 is 127.5, which becomes 127.
      out[j * dw + i] = static_cast<std::uint8_t>(static_cast<int>(value));
    }
  }
  return out;
}

// Every channel of the destination pixel is copied from the single source pixel that the row and
// column rules pick.
Bytes ref_nearest(const Bytes& src, int sw, int sh, int ch, int dw, int dh) {
  Bytes out(static_cast<std::size_t>(dw) * dh * ch);
  for (int j = 0; j < dh; ++j) {
    for (int i = 0; i < dw; ++i) {
      const int y = nearest_row(j, sh, dh), x = nearest_column(i, sw, dw);
      for (int k = 0; k < ch; ++k) out[(j * dw + i) * ch + k] = src[(y * sw + x) * ch + k];
    }
  }
  return out;
}

// The destination starts as `fill`; only the first byte of each pixel changes.
Bytes ref_grey_resize(const Bytes& src, int sw, int sh, int sc, int dw, int dh, int dc, std::uint8_t fill) {
  Bytes out(static_cast<std::size_t>(dw) * dh * dc, fill);
  for (int j = 0; j < dh; ++j) {
    for (int i = 0; i < dw; ++i) {
      // A source pixel spans sc bytes, but only its first three feed the grey value.
      const std::uint8_t* p = &src[(nearest_row(j, sh, dh) * sw + nearest_column(i, sw, dw)) * sc];
      out[(j * dw + i) * dc] = ref_grey(p[0], p[1], p[2]);
    }
  }
  return out;
}

// Interleaved BGR, interleaved RGB, or three separate source planes.
enum class Layout { kBgr, kRgb, kPlanar };

// Planes packed, plane p at p * dw * dh.
Floats ref_planes(Layout layout, const Bytes& src, int sw, int sh, int dw, int dh) {
  Floats out(static_cast<std::size_t>(3) * dw * dh);
  for (int j = 0; j < dh; ++j) {
    for (int i = 0; i < dw; ++i) {
      const int y = nearest_row(j, sh, dh), x = nearest_column(i, sw, dw);
      for (int p = 0; p < 3; ++p) {
        std::uint8_t v = 0;
        if (layout == Layout::kPlanar) v = src[p * sw * sh + y * sw + x];
        if (layout == Layout::kRgb) v = src[(y * sw + x) * 3 + p];
        // BGR bytes are reversed, so plane 0 receives the third byte of each pixel.
        if (layout == Layout::kBgr) v = src[(y * sw + x) * 3 + (2 - p)];
        out[p * dw * dh + j * dw + i] = static_cast<float>(v);
      }
    }
  }
  return out;
}

using PlanesKernel = ZOL_RET (*)(unsigned char*, int, int, int, float*, int, int, int, int);

// Any layout that is not BGR or RGB falls through to the planar kernel.
PlanesKernel planes_kernel(Layout layout) {
  switch (layout) {
    case Layout::kBgr: return bgr_planes_kernel;
    case Layout::kRgb: return rgb_planes_kernel;
    case Layout::kPlanar: break;
  }
  return planar_planes_kernel;
}

// --- Worked examples -------------------------------------------------------

TEST(ResizeNearest, RowOfThreeToFiveTwoAndOne) {
  struct Case {
    int dst_width;
    Bytes expected;
  };
  // Tracing the column rule for width 5: indices 0, 1, 2, 3, 4 map to columns 0, 1, 1, 2, 2. Width
  // 2 takes the two edges, and width 1 takes the last column.
  for (const Case& c : {Case{5, {10, 20, 20, 30, 30}}, Case{2, {10, 30}}, Case{1, {30}}}) {
    SCOPED_TRACE(c.dst_width);
    Bytes src = {10, 20, 30};
    Bytes dst(c.expected.size());
    ASSERT_EQ(nearest_kernel(src.data(), 3, 1, 1, dst.data(), c.dst_width,
                                                                       1, 1),
              ZOL_RET_OK);
    EXPECT_EQ(dst, c.expected);
    // The tensor kernels pick the same columns.
    Bytes planar = {10, 20, 30, 10, 20, 30, 10, 20, 30};
    Floats planes(3 * c.expected.size());
    // The final argument is a plane stride of 0, which yields planes packed back to back, the same
    // as a stride of dw * dh (see PlaneStride).
    ASSERT_EQ(planar_planes_kernel(planar.data(), 3, 1, 3, planes.data(),
                                                                            c.dst_width, 1, 3, 0),
              ZOL_RET_OK);
    for (std::size_t i = 0; i < planes.size(); ++i) EXPECT_EQ(planes[i], c.expected[i % c.expected.size()]);
  }
}

// A 1x4 column shrunk to one pixel keeps row 0 (value 1); a 4x1 row keeps the last column (value
// 4). Bilinear follows the same edge rules.
TEST(ResizeNearest, SizeOneTakesFirstRowButLastColumn) {
  Bytes column = {1, 2, 3, 4};
  std::uint8_t out = 0;
  ASSERT_EQ(nearest_kernel(column.data(), 1, 4, 1, &out, 1, 1, 1),
            ZOL_RET_OK);
  EXPECT_EQ(out, 1);
  Bytes row = {1, 2, 3, 4};
  ASSERT_EQ(nearest_kernel(row.data(), 4, 1, 1, &out, 1, 1, 1), ZOL_RET_OK);
  EXPECT_EQ(out, 4);
  ASSERT_EQ(bilinear_kernel(column.data(), 1, 4, 1, &out, 1, 1,
                                                                                  1),
            ZOL_RET_OK);
  EXPECT_EQ(out, 1);
  ASSERT_EQ(bilinear_kernel(row.data(), 4, 1, 1, &out, 1, 1, 1),
            ZOL_RET_OK);
  EXPECT_EQ(out, 4);
}

// The middle pixel has t = 0.5, so 0.5 * 255 + 0 = 127.5, truncated to 127.
TEST(ResizeBilinear, ZeroTo255InThreeSteps) {
  Bytes src = {0, 255};
  Bytes dst(3);
  ASSERT_EQ(bilinear_kernel(src.data(), 2, 1, 1, dst.data(), 3,
                                                                                  1, 1),
            ZOL_RET_OK);
  EXPECT_EQ(dst, (Bytes{0, 127, 255}));
}

TEST(ResizeGrey, SinglePrecisionSumIsTruncated) {
  struct Case {
    std::uint8_t p0, p1, p2, grey;
  };
  // Single channels show the truncation: 100 * 0.299 = 29.9 gives 29, and 100 * 0.114 = 11.4 gives
  // 11.
  for (const Case& c : {Case{255, 255, 255, 255}, Case{37, 37, 37, 36}, Case{0, 0, 0, 0}, Case{100, 0, 0, 29},
                        Case{0, 100, 0, 58}, Case{0, 0, 100, 11}}) {
    Bytes src = {c.p0, c.p1, c.p2};
    std::uint8_t out = 0;
    ASSERT_EQ(grey_kernel(src.data(), 1, 1, 3, &out, 1, 1, 1),
              ZOL_RET_OK);
    EXPECT_EQ(out, c.grey) << int(c.p0) << "," << int(c.p1) << "," << int(c.p2);
    EXPECT_EQ(out, ref_grey(c.p0, c.p1, c.p2));
  }
}

// The first source pixel (100, 0, 0) gives 29 and the second (0, 100, 0) gives 58. Each second
// destination byte keeps its 0xEE, and the trailing 9s in the source are ignored.
TEST(ResizeGrey, WiderPixelsUseFirstThreeBytesAndFirstDestinationByte) {
  // 6 bytes a source pixel, 2 a destination pixel.
  Bytes src = {100, 0, 0, 9, 9, 9, 0, 100, 0, 9, 9, 9};
  Bytes dst(4, 0xEE);
  ASSERT_EQ(grey_kernel(src.data(), 2, 1, 6, dst.data(), 2, 1, 2),
            ZOL_RET_OK);
  EXPECT_EQ(dst, (Bytes{29, 0xEE, 58, 0xEE}));
}

// At equal sizes the scale is 1, so nearest maps each index to itself and bilinear has fraction 0
// everywhere; each output must equal its input.
TEST(Resize, SameSizeIsACopy) {
  std::mt19937 rng = zol_test::seeded_rng("Resize.SameSizeIsACopy");
  const int w = 37, h = 11;
  Bytes src = zol_test::random_bytes(rng, 3 * w * h);
  Bytes dst(src.size());
  ASSERT_EQ(nearest_kernel(src.data(), w, h, 3, dst.data(), w, h, 3),
            ZOL_RET_OK);
  EXPECT_EQ(dst, src);
  Bytes one(src.begin(), src.begin() + w * h);
  Bytes out(one.size());
  ASSERT_EQ(bilinear_kernel(one.data(), w, h, 1, out.data(), w,
                                                                                  h, 1),
            ZOL_RET_OK);
  EXPECT_EQ(out, one);
  Floats planes(src.size());
  ASSERT_EQ(rgb_planes_kernel(src.data(), w, h, 3, planes.data(), w, h, 3,
                                                                          0),
            ZOL_RET_OK);
  for (int p = 0; p < 3; ++p) {
    // For RGB, element n of plane p is byte p of pixel n.
    for (int n = 0; n < w * h; ++n) ASSERT_EQ(planes[p * w * h + n], src[3 * n + p]);
  }
}

// A single pixel makes the byte order of each layout directly visible in the three planes.
TEST(ResizePlanes, ByteOrderPerLayout) {
  // One pixel holding bytes 1, 2, 3 (planar: three one-byte planes).
  Bytes src = {1, 2, 3};
  struct Case {
    Layout layout;
    Floats expected;
  };
  for (const Case& c : {Case{Layout::kBgr, {3, 2, 1}}, Case{Layout::kRgb, {1, 2, 3}}, Case{Layout::kPlanar, {1, 2, 3}}}) {
    Floats dst(3, -1.0f);
    ASSERT_EQ(planes_kernel(c.layout)(src.data(), 1, 1, 3, dst.data(), 1, 1, 3, 0), ZOL_RET_OK);
    EXPECT_EQ(dst, c.expected) << static_cast<int>(c.layout);
  }
}

// Stride 0 and stride dw * dh must give the same packed output. A larger stride spreads the planes
// apart without writing into the gap between them.
TEST(ResizePlanes, PlaneStride) {
  std::mt19937 rng = zol_test::seeded_rng("ResizePlanes.PlaneStride");
  const int sw = 19, sh = 13, dw = 7, dh = 5;
  Bytes src = zol_test::random_bytes(rng, 3 * sw * sh);
  for (Layout layout : {Layout::kBgr, Layout::kRgb, Layout::kPlanar}) {
    SCOPED_TRACE(static_cast<int>(layout));
    Floats packed(3 * dw * dh, -1.0f), exact(3 * dw * dh, -1.0f);
    ASSERT_EQ(planes_kernel(layout)(src.data(), sw, sh, 3, packed.data(), dw, dh, 3, 0), ZOL_RET_OK);
    ASSERT_EQ(planes_kernel(layout)(src.data(), sw, sh, 3, exact.data(), dw, dh, 3, dw * dh), ZOL_RET_OK);
    EXPECT_EQ(packed, exact);
    EXPECT_EQ(packed, ref_planes(layout, src, sw, sh, dw, dh));
    // A taller plane: rows past dst_height keep their contents.
    const int stride = dw * (dh + 2);
    Floats tall(3 * stride, -7.0f);
    ASSERT_EQ(planes_kernel(layout)(src.data(), sw, sh, 3, tall.data(), dw, dh, 3, stride), ZOL_RET_OK);
    for (int p = 0; p < 3; ++p) {
      for (int n = 0; n < stride; ++n) {
        const float want = n < dw * dh ? packed[p * dw * dh + n] : -7.0f;
        ASSERT_EQ(tall[p * stride + n], want) << "plane " << p << " element " << n;
      }
    }
  }
}

// --- Every kernel and level against the model ------------------------------

struct Shape {
  // Source and destination width and height.
  int sw, sh, dw, dh;
};

// Eight fixed shapes, including edge cases of one pixel, one row and one column, followed by 24
// random shapes.
std::vector<Shape> random_shapes(std::mt19937& rng) {
  // Engine-like shapes, sizes around the vector widths, and random ones.
  std::vector<Shape> shapes = {{720, 1280, 56, 96}, {96, 56, 224, 384}, {33, 17, 33, 17}, {1, 1, 1, 1},
                               {1, 5, 17, 1},       {5, 1, 1, 9},       {2, 2, 65, 3},    {64, 3, 16, 2}};
  for (int n = 0; n < 24; ++n) {
    shapes.push_back({zol_test::random_int(rng, 1, 70), zol_test::random_int(rng, 1, 40),
                      zol_test::random_int(rng, 1, 70), zol_test::random_int(rng, 1, 40)});
  }
  return shapes;
}

TEST(Resize, EveryLevelMatchesTheModel) {
  std::mt19937 rng = zol_test::seeded_rng("Resize.EveryLevelMatchesTheModel");
  for (const Shape& s : random_shapes(rng)) {
    SCOPED_TRACE(::testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
    // The single-channel source is the first sw * sh bytes of the three-channel one.
    const Bytes src3 = zol_test::random_bytes(rng, 3 * s.sw * s.sh);
    const Bytes src1(src3.begin(), src3.begin() + s.sw * s.sh);
    const Bytes src4 = zol_test::random_bytes(rng, 4 * s.sw * s.sh);
    zol_test::for_each_level([&](zol::cpu::Level) {
      for (int ch : {1, 2, 3, 4}) {
        // A separate buffer is needed for four channels, since src3 holds only three bytes per
        // pixel.
        const Bytes& in = ch == 4 ? src4 : src3;
        zol_test::Guarded<std::uint8_t> dst(static_cast<std::size_t>(ch) * s.dw * s.dh);
        // The kernels take a non-const source pointer, so each call gets its own copy of the data.
        Bytes src(in.begin(), in.begin() + ch * s.sw * s.sh);
        ASSERT_EQ(nearest_kernel(src.data(), s.sw, s.sh, ch, dst.data(), s.dw,
                                                                           s.dh, ch),
                  ZOL_RET_OK);
        ASSERT_EQ(dst.contents(), ref_nearest(src, s.sw, s.sh, ch, s.dw, s.dh)) << ch << " channels";
        ASSERT_TRUE(dst.guards_intact());
      }
      // A two-byte destination pixel needs a six-byte source pixel to keep the three-to-one ratio
      // the grey kernel requires.
      for (int dc : {1, 2}) {
        zol_test::Guarded<std::uint8_t> dst(static_cast<std::size_t>(dc) * s.dw * s.dh);
        Bytes src = dc == 1 ? src3 : zol_test::random_bytes(rng, 6 * s.sw * s.sh);
        ASSERT_EQ(grey_kernel(src.data(), s.sw, s.sh, 3 * dc,
                                                                                dst.data(), s.dw, s.dh, dc),
                  ZOL_RET_OK);
        // The model expects every byte the kernel does not write to still hold 0xA5, the value the
        // guarded buffer starts with.
        ASSERT_EQ(dst.contents(), ref_grey_resize(src, s.sw, s.sh, 3 * dc, s.dw, s.dh, dc, 0xA5));
        ASSERT_TRUE(dst.guards_intact());
      }
      {
        zol_test::Guarded<std::uint8_t> dst(static_cast<std::size_t>(s.dw) * s.dh);
        Bytes src = src1;
        ASSERT_EQ(bilinear_kernel(src.data(), s.sw, s.sh, 1,
                                                                                        dst.data(), s.dw, s.dh, 1),
                  ZOL_RET_OK);
        ASSERT_EQ(dst.contents(), ref_bilinear(src1, s.sw, s.sh, s.dw, s.dh));
        ASSERT_TRUE(dst.guards_intact());
      }
      {  // with a table and a copy: the model's bytes looked up, in both images
        Bytes table(256);
        // An arbitrary byte mapping; its only role is to make the lookup visible in the output.
        for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>((v * 7 + 3) ^ 0x5A);
        Bytes want = ref_bilinear(src1, s.sw, s.sh, s.dw, s.dh);
        for (auto& v : want) v = table[v];
        const std::size_t n = static_cast<std::size_t>(s.dw) * s.dh;
        zol_test::Guarded<std::uint8_t> dst(n), copy(n);
        // Both the destination and the optional copy must hold the bilinear result after the table
        // lookup; a null copy is accepted and only the destination is written.
        zol::resize::bilinear_mapped(src1.data(), s.sw, s.sh, dst.data(), s.dw, s.dh, table.data(), copy.data());
        ASSERT_EQ(dst.contents(), want);
        ASSERT_EQ(copy.contents(), want);
        ASSERT_TRUE(dst.guards_intact() && copy.guards_intact());
        zol_test::Guarded<std::uint8_t> alone(n);  // a table without a copy
        zol::resize::bilinear_mapped(src1.data(), s.sw, s.sh, alone.data(), s.dw, s.dh, table.data(), nullptr);
        ASSERT_EQ(alone.contents(), want);
        ASSERT_TRUE(alone.guards_intact());
      }
      for (Layout layout : {Layout::kBgr, Layout::kRgb, Layout::kPlanar}) {
        // Float destinations start at -3, and the guards are checked against that same value.
        zol_test::Guarded<float> dst(static_cast<std::size_t>(3) * s.dw * s.dh, -3.0f);
        Bytes src = src3;
        ASSERT_EQ(planes_kernel(layout)(src.data(), s.sw, s.sh, 3, dst.data(), s.dw, s.dh, 3, 0), ZOL_RET_OK);
        ASSERT_EQ(dst.contents(), ref_planes(layout, src3, s.sw, s.sh, s.dw, s.dh)) << static_cast<int>(layout);
        ASSERT_TRUE(dst.guards_intact(-3.0f));
      }
    });
  }
}

// The vector kernels load four bytes at a time; a source that ends at an
// unreadable page shows any read past its last byte.
TEST(Resize, NoReadPastTheSource) {
  // A one-pixel source grown to 33x2 and a 40-wide row are included to push the kernels' four-byte
  // loads against the end of the page.
  std::mt19937 rng = zol_test::seeded_rng("Resize.NoReadPastTheSource");
  for (const Shape& s : {Shape{40, 3, 40, 3}, Shape{1, 1, 33, 2}, Shape{3, 2, 50, 5}, Shape{70, 9, 31, 4}}) {
    SCOPED_TRACE(::testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
    zol_test::for_each_level([&](zol::cpu::Level) {
      for (int ch : {1, 3, 4}) {
        // The source ends exactly at an unreadable page, so any read past its last byte faults.
        zol_test::PageEndBuffer src(static_cast<std::size_t>(ch) * s.sw * s.sh);
        const Bytes bytes = zol_test::random_bytes(rng, src.size());
        std::copy(bytes.begin(), bytes.end(), src.data());
        Bytes dst(static_cast<std::size_t>(ch) * s.dw * s.dh);
        ASSERT_EQ(nearest_kernel(src.data(), s.sw, s.sh, ch, dst.data(), s.dw,
                                                                           s.dh, ch),
                  ZOL_RET_OK);
        EXPECT_EQ(dst, ref_nearest(bytes, s.sw, s.sh, ch, s.dw, s.dh));
        if (ch == 1) {
          ASSERT_EQ(bilinear_kernel(src.data(), s.sw, s.sh, 1,
                                                                                          dst.data(), s.dw, s.dh, 1),
                    ZOL_RET_OK);
          EXPECT_EQ(dst, ref_bilinear(bytes, s.sw, s.sh, s.dw, s.dh));
        }
        if (ch == 3) {
          // Only the return code is checked here; the grey output values are covered by
          // EveryLevelMatchesTheModel.
          ASSERT_EQ(grey_kernel(src.data(), s.sw, s.sh, 3, dst.data(),
                                                                                  s.dw, s.dh, 1),
                    ZOL_RET_OK);
          Floats planes(static_cast<std::size_t>(3) * s.dw * s.dh);
          for (Layout layout : {Layout::kBgr, Layout::kRgb, Layout::kPlanar}) {
            ASSERT_EQ(planes_kernel(layout)(src.data(), s.sw, s.sh, 3, planes.data(), s.dw, s.dh, 3, 0), ZOL_RET_OK);
            EXPECT_EQ(planes, ref_planes(layout, bytes, s.sw, s.sh, s.dw, s.dh));
          }
        }
      }
    });
  }
}

// --- Bad arguments -----------------------------------------------------------

struct BadCall {
  // Names the case in the failure trace.
  const char* what;
  // Replaces the corresponding pointer with null.
  bool null_src, null_dst;
  int sw, sh, sc, dw, dh, dc;
  // The code every byte kernel must return for this case.
  ZOL_RET expected;
};

// Arguments for the byte kernels; channel counts are adjusted per kernel.
const BadCall kBadCalls[] = {
    {"null source", true, false, 4, 4, 1, 2, 2, 1, ZOL_RET_ERR_MEMORY},
    {"null destination", false, true, 4, 4, 1, 2, 2, 1, ZOL_RET_ERR_MEMORY},
    {"null before channels", true, false, 4, 4, 1, 2, 2, 7, ZOL_RET_ERR_MEMORY},
    {"channels disagree", false, false, 4, 4, 1, 2, 2, 7, ZOL_RET_ERR_PARAM},
    {"destination width 0", false, false, 4, 4, 1, 0, 2, 1, ZOL_RET_ERR_PARAM},
    {"destination width -3", false, false, 4, 4, 1, -3, 2, 1, ZOL_RET_ERR_PARAM},
    {"source width 0", false, false, 0, 4, 1, 2, 2, 1, ZOL_RET_ERR_PARAM},
    {"source height 0", false, false, 4, 0, 1, 2, 2, 1, ZOL_RET_ERR_PARAM},
    {"source wider than 32768", false, false, 32769, 1, 1, 2, 2, 1, ZOL_RET_ERR_PARAM},
    {"source of 2^31 bytes", false, false, 32768, 65536, 1, 2, 2, 1, ZOL_RET_ERR_PARAM},
    {"destination of 2^31 bytes", false, false, 4, 4, 1, 65536, 32768, 1, ZOL_RET_ERR_PARAM},
    {"destination height 0", false, false, 4, 4, 1, 2, 0, 1, ZOL_RET_OK},
    {"destination height -1", false, false, 4, 4, 1, 2, -1, 1, ZOL_RET_OK},
};

// Each bad call goes to every kernel, and the destination must keep its fill afterwards. The
// null-before-channels case expects a memory error even though the channel counts disagree, so
// null checks come before the channel check. A destination height of 0 or -1 returns OK but must
// still write nothing.
TEST(Resize, BadArgumentsWriteNothing) {
  Bytes src(64, 9);
  for (const BadCall& c : kBadCalls) {
    SCOPED_TRACE(c.what);
    unsigned char* s = c.null_src ? nullptr : src.data();
    // For grey, matching counts become 3 * sc so that the three-to-one rule holds and only the
    // listed fault is tested; mismatched counts pass 3 against dc, which breaks that rule.
    const bool mismatch = c.dc != c.sc;
    {
      zol_test::Guarded<std::uint8_t> dst(16);
      unsigned char* d = c.null_dst ? nullptr : dst.data();
      EXPECT_EQ(nearest_kernel(s, c.sw, c.sh, c.sc, d, c.dw, c.dh, c.dc),
                c.expected);
      EXPECT_EQ(bilinear_kernel(s, c.sw, c.sh, c.sc, d, c.dw,
                                                                                      c.dh, c.dc),
                c.expected);
      // Grey: three source bytes for each destination byte.
      EXPECT_EQ(grey_kernel(s, c.sw, c.sh, mismatch ? 3 : 3 * c.sc, d,
                                                                              c.dw, c.dh, c.dc),
                c.expected);
      // The guarded buffer must still be exactly as it was filled: neither the image nor its
      // guards were written.
      EXPECT_TRUE(dst.untouched());
    }
    for (Layout layout : {Layout::kBgr, Layout::kRgb, Layout::kPlanar}) {
      zol_test::Guarded<float> dst(16, -2.0f);
      float* d = c.null_dst ? nullptr : dst.data();
      // The float kernels get the same arguments unchanged, with a packed plane stride.
      EXPECT_EQ(planes_kernel(layout)(s, c.sw, c.sh, c.sc, d, c.dw, c.dh, c.dc, 0), c.expected);
      EXPECT_TRUE(dst.untouched(-2.0f));
    }
  }
}

// With the calls refused, dst must keep its zeros, which is checked right after.
TEST(Resize, ChannelRules) {
  Bytes src(64, 9);
  Bytes dst(64, 0);
  // Grey wants three source bytes per destination byte.
  EXPECT_EQ(grey_kernel(src.data(), 2, 2, 3, dst.data(), 2, 2, 3),
            ZOL_RET_ERR_PARAM);
  // Channel counts that set the pixel size must be at least 1.
  EXPECT_EQ(nearest_kernel(src.data(), 2, 2, 0, dst.data(), 2, 2, 0),
            ZOL_RET_ERR_PARAM);
  EXPECT_EQ(nearest_kernel(src.data(), 2, 2, -1, dst.data(), 2, 2, -1),
            ZOL_RET_ERR_PARAM);
  EXPECT_EQ(grey_kernel(src.data(), 2, 2, 0, dst.data(), 2, 2, 0),
            ZOL_RET_ERR_PARAM);
  EXPECT_EQ(dst, Bytes(64, 0));
  // Where the count only has to agree, its value has no other effect.
  EXPECT_EQ(bilinear_kernel(src.data(), 2, 2, 5, dst.data(), 2,
                                                                                  2, 5),
            ZOL_RET_OK);
  Floats planes(12);
  // A channel count of 1 is accepted when source and destination agree. The source is all 9s, so
  // all 12 floats (three 2x2 planes) come out as 9.
  EXPECT_EQ(bgr_planes_kernel(src.data(), 2, 2, 1, planes.data(), 2, 2, 1,
                                                                          0),
            ZOL_RET_OK);
  EXPECT_EQ(planes, Floats(12, 9.0f));
}

// A plane stride of 2^30 for three planes reaches past the int range, and the call must be refused
// before anything is written.
TEST(ResizePlanes, HugePlaneStrideIsRefused) {
  Bytes src(12, 9);
  zol_test::Guarded<float> dst(12, -2.0f);
  EXPECT_EQ(rgb_planes_kernel(src.data(), 2, 2, 3, dst.data(), 2, 2, 3,
                                                                          1 << 30),
            ZOL_RET_ERR_PARAM);
  EXPECT_TRUE(dst.untouched(-2.0f));
}

}  // namespace
