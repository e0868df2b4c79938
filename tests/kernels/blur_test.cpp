/*
 * Checks the library's separable Gaussian blur against a plain reference that applies the same
 * integer or float arithmetic to the whole image, reflecting each out-of-range index. Kernel
 * weights and tap counts are checked first, then whole images, in place and out of place, at every
 * CPU instruction level the helpers report, with padded rows that must stay untouched. Row
 * functions of each vector level are compared with the scalar ones bit for bit, and refused calls
 * must return their code while leaving every byte of source and destination as it was. Several
 * random generators are seeded by test name, so runs repeat exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/blur.h"
#include "tests/kernels/filters_test_util.h"
#include "zol/kernels.h"

namespace {

using filters_test::Guarded;
using filters_test::LevelScope;
using zol::ZOL_RET;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Reference: the whole image through the horizontal pass, then the vertical
// pass, each index reflected directly, with the same arithmetic as the
// routine but none of its streaming.

struct RefKernel {
  int taps = 0;
  std::vector<float> f;
  std::vector<int> w;
};

RefKernel ref_kernel(int taps, double sigma) {
  RefKernel k;
  k.taps = taps;
  std::vector<double> t(taps);
  // The kernel is centred at (taps - 1) / 2 and weighted exp(-d^2 / (2 sigma^2)), normalised in
  // double precision before narrowing.
  const double c = (taps - 1) * 0.5;
  const double s = -0.5 / (sigma * sigma);
  double sum = 0;
  for (int i = 0; i < taps; ++i) {
    const double d = i - c;
    t[i] = std::exp(d * (s * d));
    sum += t[i];
  }
  const double inv = 1.0 / sum;
  for (int i = 0; i < taps; ++i) {
    const float f = static_cast<float>(t[i] * inv);
    k.f.push_back(f);
    // Weights are rounded to 1/256 steps without renormalising: 3 taps at sigma 1 give 0.274,
    // 0.452, 0.274, so 70, 116, 70.
    k.w.push_back(static_cast<int>(f * 256.0f + 0.5f));
  }
  return k;
}

int ref_reflect(int p, int len) {
  // Length 1 must return 0 at once, since the mirror formula would swing between -1 and 1 forever.
  if (len == 1) return 0;
  while (p < 0 || p >= len) p = p < 0 ? -p : 2 * len - 2 - p;
  return p;
}

// An image: `height` rows of `step` bytes, elements of 1 or 4 bytes.
struct Image {
  // step is the byte distance between rows and may exceed row_bytes() by padding.
  int width = 0, height = 0, channels = 0, step = 0;
  bool is_float = false;
  std::vector<std::uint8_t> bytes;

  int elem() const { return is_float ? 4 : 1; }
  int row_bytes() const { return width * channels * elem(); }
  float getf(int y, int e) const {
    float v;
    // e counts elements within row y, four bytes each; memcpy avoids unaligned float reads.
    std::memcpy(&v, &bytes[static_cast<std::size_t>(y) * step + e * 4], 4);
    return v;
  }
  int get8(int y, int e) const { return bytes[static_cast<std::size_t>(y) * step + e]; }
};

Image random_image(std::mt19937& rng, int width, int height, int channels, bool is_float, int pad = 0) {
  Image img{width, height, channels, 0, is_float, {}};
  img.step = img.row_bytes() + pad;
  img.bytes.resize(static_cast<std::size_t>(img.step) * height);
  std::uniform_int_distribution<int> byte(0, 255);
  // Every byte, padding included, starts random, so padding that is left untouched can be told
  // apart.
  for (auto& b : img.bytes) b = static_cast<std::uint8_t>(byte(rng));
  if (is_float) {
    // Floats are rewritten as finite values in [-300, 300], so no random bit pattern becomes NaN
    // or infinity.
    std::uniform_real_distribution<float> value(-300.0f, 300.0f);
    for (int y = 0; y < height; ++y) {
      for (int e = 0; e < width * channels; ++e) {
        const float v = value(rng);
        std::memcpy(&img.bytes[static_cast<std::size_t>(y) * img.step + e * 4], &v, 4);
      }
    }
  }
  return img;
}

// Expected rows (without padding) for `taps` taps and the given sigma.
std::vector<std::uint8_t> reference_blur(const Image& img, int taps, double sigma) {
  const RefKernel k = ref_kernel(taps, sigma);
  // r is the radius; for a whole image, e runs over width * channels interleaved elements.
  const int r = taps / 2, ch = img.channels, count = img.width * ch;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(img.row_bytes()) * img.height);
  if (img.is_float) {
    std::vector<float> h(static_cast<std::size_t>(count) * img.height);
    for (int y = 0; y < img.height; ++y) {
      for (int e = 0; e < count; ++e) {
        const int x = e / ch, c = e % ch;
        // The accumulator starts with tap 0 and adds taps in order, because float sums must follow
        // the routine's order to match bit for bit.
        float acc = k.f[0] * img.getf(y, ref_reflect(x - r, img.width) * ch + c);
        for (int t = 1; t < taps; ++t) acc = acc + k.f[t] * img.getf(y, ref_reflect(x + t - r, img.width) * ch + c);
        h[static_cast<std::size_t>(y) * count + e] = acc;
      }
    }
    auto H = [&](int y, int e) { return h[static_cast<std::size_t>(ref_reflect(y, img.height)) * count + e]; };
    for (int y = 0; y < img.height; ++y) {
      for (int e = 0; e < count; ++e) {
        float v = k.f[r] * H(y, e);
        // The vertical pass adds the two mirrored rows before multiplying, which assumes a
        // symmetric kernel.
        for (int t = 1; t <= r; ++t) v = v + k.f[r + t] * (H(y + t, e) + H(y - t, e));
        std::memcpy(&out[(static_cast<std::size_t>(y) * count + e) * 4], &v, 4);
      }
    }
  } else {
    std::vector<int> h(static_cast<std::size_t>(count) * img.height);
    for (int y = 0; y < img.height; ++y) {
      for (int e = 0; e < count; ++e) {
        const int x = e / ch, c = e % ch;
        int sum = 0;
        for (int t = 0; t < taps; ++t) sum += k.w[t] * img.get8(y, ref_reflect(x + t - r, img.width) * ch + c);
        // Each byte pass rounds with + 128, shifts by 8 and clamps to 255, so the intermediate
        // image stays in byte range.
        h[static_cast<std::size_t>(y) * count + e] = std::min(255, (sum + 128) >> 8);
      }
    }
    auto H = [&](int y, int e) { return h[static_cast<std::size_t>(ref_reflect(y, img.height)) * count + e]; };
    for (int y = 0; y < img.height; ++y) {
      for (int e = 0; e < count; ++e) {
        int sum = k.w[r] * H(y, e);
        for (int t = 1; t <= r; ++t) sum += k.w[r + t] * (H(y + t, e) + H(y - t, e));
        out[static_cast<std::size_t>(y) * count + e] = static_cast<std::uint8_t>(std::min(255, (sum + 128) >> 8));
      }
    }
  }
  return out;
}

ZOL_RET blur(const Image& in, Image* out, int ksize, float sigma) {
  *out = in;
  return zol_image_gaussian_blur_raw_data(out->bytes.data(), in.width, in.height, in.step, in.channels,
                                          const_cast<std::uint8_t*>(in.bytes.data()), in.width, in.height,
                                          in.step, in.channels, in.is_float ? 1 : 0, ksize, sigma);
}

ZOL_RET blur_in_place(Image* img, int ksize, float sigma) {
  // Source and destination are the same buffer.
  return zol_image_gaussian_blur_raw_data(img->bytes.data(), img->width, img->height, img->step, img->channels,
                                          img->bytes.data(), img->width, img->height, img->step, img->channels,
                                          img->is_float ? 1 : 0, ksize, sigma);
}

// Rows without their padding.
std::vector<std::uint8_t> packed(const Image& img) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < img.height; ++y) {
    const auto* row = &img.bytes[static_cast<std::size_t>(y) * img.step];
    out.insert(out.end(), row, row + img.row_bytes());
  }
  return out;
}

// The padding bytes after each row, which the blur must not touch.
std::vector<std::uint8_t> padding(const Image& img) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < img.height; ++y) {
    const auto* row = &img.bytes[static_cast<std::size_t>(y) * img.step];
    out.insert(out.end(), row + img.row_bytes(), row + img.step);
  }
  return out;
}

// First differing element, for readable failures.
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                             bool is_float) {
  const int elem = is_float ? 4 : 1;
  // Steps by element size, so float images are reported by element index, not byte.
  for (std::size_t i = 0; i + elem <= want.size(); i += elem) {
    if (std::memcmp(&got[i], &want[i], elem) != 0) {
      std::ostringstream s;
      s << "element " << i / elem << ": ";
      if (is_float) {
        float g, w;
        std::memcpy(&g, &got[i], 4);
        std::memcpy(&w, &want[i], 4);
        s << g << " vs " << w;
      } else {
        s << int{got[i]} << " vs " << int{want[i]};
      }
      return s.str();
    }
  }
  // Reached when no element differs within want's length.
  return "sizes differ";
}

// ---------------------------------------------------------------------------
// Kernel construction.

TEST(BlurKernel, FixedPointWeights) {
  struct Case {
    int taps;
    float sigma;
    std::vector<int> weights;
  };
  const Case cases[] = {
      {3, 1.0f, {70, 116, 70}},
      {5, 2.0f, {39, 57, 64, 57, 39}},
      {7, 1.0f, {1, 14, 62, 102, 62, 14, 1}},
      {1, 1.0f, {256}},
      {3, 0.45f, {19, 219, 19}},  // sums to 257: rounding is not renormalised
      {5, kNaN, {}},              // NaN: sigma 1.1 from the size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.taps << " taps, sigma " << c.sigma);
    double exact[zol::blur::kMaxTaps];
    float single[zol::blur::kMaxTaps];
    std::uint16_t fixed[zol::blur::kMaxTaps];
    zol::blur::make_kernel(c.taps, c.sigma, exact, single, fixed);
    // NaN sigma is taken from the size: 5 taps give ((5 - 1) / 2 - 1) * 0.3 + 0.8 = 1.1.
    const RefKernel ref = ref_kernel(c.taps, std::isnan(c.sigma) ? ((c.taps - 1) * 0.5 - 1) * 0.3 + 0.8 : c.sigma);
    for (int i = 0; i < c.taps; ++i) {
      // Exact equality: the float weights must be bit-identical to the reference's.
      EXPECT_EQ(single[i], ref.f[i]) << i;
      EXPECT_EQ(fixed[i], ref.w[i]) << i;
      if (!c.weights.empty()) {
        EXPECT_EQ(fixed[i], c.weights[i]) << i;
      }
      EXPECT_EQ(fixed[i], fixed[c.taps - 1 - i]) << "symmetric";
    }
  }
}

// Tap counts, checked through the routine itself against the reference of
// the expected size (and sigma) on a random multi-channel image.
TEST(Blur, KernelSizeRules) {
  struct Case {
    bool is_float;
    int ksize;
    float sigma;
    ZOL_RET ret;
    int taps;          // expected on success
    // The derived sigma for taps n is ((n - 1) / 2 - 1) * 0.3 + 0.8: 3 taps 0.8, 1 tap 0.5, 9 taps
    // 1.7.
    double ref_sigma;  // sigma the kernel is built from; below 0: derived from the size
  };
  const Case cases[] = {
      {false, 0, 1.0f, zol::ZOL_RET_OK, 7, 1.0},     // 3 sigma for bytes
      {true, 0, 1.0f, zol::ZOL_RET_OK, 9, 1.0},      // 4 sigma for floats
      {false, -1, 1.0f, zol::ZOL_RET_OK, 7, 1.0},    // any value below 1: automatic
      {false, -2, 1.0f, zol::ZOL_RET_OK, 3, 1.0},    // radius 3 halved to 1
      {true, -2, 1.0f, zol::ZOL_RET_OK, 5, 1.0},     // radius 4 halved to 2
      {false, -2, 0.3f, zol::ZOL_RET_OK, 3, 0.3},    // radius 1 halved to 0, then at least 1
      {false, 4, 1.0f, zol::ZOL_RET_OK, 5, 1.0},     // even sizes are raised
      {false, 3, 1.0f, zol::ZOL_RET_OK, 3, 1.0},
      {false, 0, 0.1f, zol::ZOL_RET_OK, 3, 0.1},     // smallest automatic kernel
      {false, 0, 1.1f, zol::ZOL_RET_OK, 9, 1.1},     // ceil(3.3) = 4
      {false, 3, 43.0f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},  // automatic size tested first
      {false, 0, 42.33f, zol::ZOL_RET_OK, 255, 42.33f},
      {false, 0, 42.34f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},
      {true, 0, 31.75f, zol::ZOL_RET_OK, 255, 31.75},
      {true, 0, 31.76f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},
      {false, -2, 85.0f, zol::ZOL_RET_OK, 255, 85.0},
      {false, -2, 85.1f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},
      {true, -2, 63.75f, zol::ZOL_RET_OK, 255, 63.75},
      {true, -2, 63.8f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},
      {false, 255, 1.0f, zol::ZOL_RET_OK, 255, 1.0},
      {false, 256, 1.0f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},  // raised to 257
      {false, 257, 1.0f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},
      {false, std::numeric_limits<int>::max(), 1.0f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},
      {false, 3, kInf, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},
      {false, 3, 1e30f, zol::ZOL_RET_ERR_KERNEL_SIZE, 0, 0},
      {false, 0, kNaN, zol::ZOL_RET_OK, 3, -0.8},  // NaN: radius 0, sigma from the size
      {true, 0, kNaN, zol::ZOL_RET_OK, 3, -0.8},
      {false, 5, kNaN, zol::ZOL_RET_OK, 5, -1.1},
      {false, 1, kNaN, zol::ZOL_RET_OK, 1, -0.5},
      {false, 9, kNaN, zol::ZOL_RET_OK, 9, -1.7},
      {false, 3, 1e-30f, zol::ZOL_RET_OK, 3, 1e-30f},  // all weight on the centre
  };
  std::mt19937 rng(filters_test::seed("Blur.KernelSizeRules"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.is_float ? "float" : "byte") << " ksize " << c.ksize << " sigma "
                                    << c.sigma);
    int taps = 0;
    // The size rule is checked on its own and then through a real blur, which must return the same
    // code.
    ASSERT_EQ(zol::blur::kernel_size(c.is_float, c.ksize, c.sigma, &taps), c.ret);
    const Image in = random_image(rng, 23, 17, 2, c.is_float, 3);
    Image out;
    ASSERT_EQ(blur(in, &out, c.ksize, c.sigma), c.ret);
    if (c.ret != zol::ZOL_RET_OK) {
      // A refused blur must not write, so the output still equals its copy of the input.
      EXPECT_EQ(out.bytes, in.bytes);
      continue;
    }
    EXPECT_EQ(taps, c.taps);
    double sigma = c.ref_sigma;
    if (sigma < 0) {
      sigma = ((c.taps - 1) * 0.5 - 1) * 0.3 + 0.8;
      // The negative table value records the expected derived sigma, checked here to within
      // rounding.
      EXPECT_NEAR(sigma, -c.ref_sigma, 1e-12);
    }
    const std::vector<std::uint8_t> got = packed(out);
    const std::vector<std::uint8_t> want = reference_blur(in, c.taps, sigma);
    ASSERT_EQ(got, want) << first_difference(got, want, c.is_float);
  }
}

TEST(Blur, NonPositiveSigmaIsRefusedWhateverTheSize) {
  std::mt19937 rng(1);
  const Image in = random_image(rng, 9, 6, 1, false);
  // Zero, negative zero, negative infinity and tiny negatives are all refused with a parameter
  // error, even with ksize 300, which would otherwise fail on size.
  for (float sigma : {0.0f, -0.0f, -1.0f, -kInf, -1e-30f}) {
    for (int ksize : {-2, -1, 0, 1, 3, 4, 300}) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma << " ksize " << ksize);
      Image out;
      EXPECT_EQ(blur(in, &out, ksize, sigma), zol::ZOL_RET_ERR_PARAM);
      EXPECT_EQ(out.bytes, in.bytes);
    }
  }
}

// Each pass gives (v x 256 + 128) >> 8 = v when the weights sum to 256.
TEST(Blur, ConstantByteImageIsUnchanged) {
  std::mt19937 rng(2);
  for (int ksize : {3, 5, 7}) {
    for (int channels : {1, 3}) {
      for (const int value : {0, 1, 77, 254, 255}) {
        SCOPED_TRACE(testing::Message() << ksize << " taps, " << channels << " channels, value " << value);
        Image in = random_image(rng, 37, 11, channels, false, 5);
        for (int y = 0; y < in.height; ++y) {
          std::memset(&in.bytes[static_cast<std::size_t>(y) * in.step], value, in.row_bytes());
        }
        Image out;
        // Each ksize gets a sigma whose fixed weights sum to exactly 256: 70, 116, 70; 39, 57, 64,
        // 57, 39; and 1, 14, 62, 102, 62, 14, 1.
        ASSERT_EQ(blur(in, &out, ksize, ksize == 7 ? 1.0f : (ksize == 5 ? 2.0f : 1.0f)), zol::ZOL_RET_OK);
        EXPECT_EQ(out.bytes, in.bytes);
      }
    }
  }
}

TEST(Blur, SingleTapIsTheIdentity) {
  std::mt19937 rng(3);
  for (bool is_float : {false, true}) {
    for (float sigma : {0.5f, 3.0f, kNaN}) {
      SCOPED_TRACE(testing::Message() << (is_float ? "float" : "byte") << " sigma " << sigma);
      const Image in = random_image(rng, 19, 7, 3, is_float, 4);
      Image out;
      // One tap copies the image exactly, even with NaN sigma.
      ASSERT_EQ(blur(in, &out, 1, sigma), zol::ZOL_RET_OK);
      EXPECT_EQ(out.bytes, in.bytes);
    }
  }
}

// Weights 19, 219, 19 sum to 257: white sums beyond 65535 in 16 bits and
// must still give 255, at every element position of every vector width.
TEST(Blur, WeightSumAbove256SaturatesToWhite) {
  for (zol::cpu::Level level : filters_test::levels()) {
    LevelScope scope(level);
    // Widths 1 to 70 one at a time, then every 7th up to 134, covering every tail length of each
    // vector width.
    for (int width = 1; width <= 140; width += (width < 70 ? 1 : 7)) {
      for (int channels : {1, 3}) {
        SCOPED_TRACE(testing::Message() << zol::cpu::level_name(level) << " width " << width << " channels "
                                        << channels);
        Image img{width, 5, channels, width * channels, false,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) * channels * 5, 255)};
        // With 257 as the weight sum, 255 x 257 + 128 = 65663 exceeds 16 bits, yet (65663 >> 8) =
        // 256 must clamp to 255.
        ASSERT_EQ(blur_in_place(&img, 3, 0.45f), zol::ZOL_RET_OK);
        ASSERT_EQ(std::count(img.bytes.begin(), img.bytes.end(), 255), static_cast<long>(img.bytes.size()));
      }
    }
  }
}

// Random images of many shapes against the reference, at every instruction
// level: odd widths, widths around the vector sizes, a single row or
// column, kernels wider than the image, padded rows (left untouched).
TEST(Blur, MatchesTheReferenceOnRandomImages) {
  std::mt19937 rng(filters_test::seed("Blur.MatchesTheReferenceOnRandomImages"));
  const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 130};
  const int heights[] = {1, 2, 3, 4, 5, 6, 8, 11, 17, 29, 40};
  const int ksizes[] = {1, 3, 5, 7, 9, 11, 15, 31, 0, -2};
  for (zol::cpu::Level level : filters_test::levels()) {
    LevelScope scope(level);
    for (int i = 0; i < 400; ++i) {
      const bool is_float = i % 2 == 1;
      const int width = widths[rng() % std::size(widths)];
      const int height = heights[rng() % std::size(heights)];
      const int channels = 1 + static_cast<int>(rng() % 4);
      const int ksize = ksizes[rng() % std::size(ksizes)];
      const float sigma = std::uniform_real_distribution<float>(0.3f, 3.0f)(rng);
      // Padding of 0, 3 or 6 bytes per row.
      const int pad = static_cast<int>(rng() % 3) * 3;
      SCOPED_TRACE(testing::Message() << zol::cpu::level_name(level) << ": " << (is_float ? "float " : "byte ")
                                      << width << "x" << height << "x" << channels << " ksize " << ksize
                                      << " sigma " << sigma << " pad " << pad);
      int taps = 0;
      // The tap count from the size rule drives the reference, so the routine and reference use
      // the same kernel.
      ASSERT_EQ(zol::blur::kernel_size(is_float, ksize, sigma, &taps), zol::ZOL_RET_OK);
      const Image in = random_image(rng, width, height, channels, is_float, pad);
      Image out;
      ASSERT_EQ(blur(in, &out, ksize, sigma), zol::ZOL_RET_OK);
      const std::vector<std::uint8_t> want = reference_blur(in, taps, sigma);
      const std::vector<std::uint8_t> got = packed(out);
      ASSERT_EQ(got, want) << first_difference(got, want, is_float);
      // Padding bytes must equal the input's, still random from random_image.
      ASSERT_EQ(padding(out), padding(in));
    }
  }
}

// The engine's shapes, at every level: in place and out of place agree
// with each other and with the reference.
TEST(Blur, InPlaceEqualsOutOfPlace) {
  std::mt19937 rng(filters_test::seed("Blur.InPlaceEqualsOutOfPlace"));
  struct Case {
    int width, height, channels, ksize, pad;
    float sigma;
    bool is_float;
  };
  const Case cases[] = {
      {224, 384, 1, 3, 0, 1.0f, false}, {96, 56, 1, 5, 0, 2.0f, false}, {61, 45, 3, 7, 13, 1.5f, false},
      {64, 40, 2, 9, 4, 2.0f, true},    {33, 70, 1, 0, 0, 3.0f, true},  {5, 300, 4, 31, 8, 5.0f, false},
  };
  for (zol::cpu::Level level : filters_test::levels()) {
    LevelScope scope(level);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << zol::cpu::level_name(level) << ": " << c.width << "x" << c.height << "x"
                                      << c.channels << " ksize " << c.ksize);
      const Image in = random_image(rng, c.width, c.height, c.channels, c.is_float, c.pad);
      Image out;
      ASSERT_EQ(blur(in, &out, c.ksize, c.sigma), zol::ZOL_RET_OK);
      Image same = in;
      ASSERT_EQ(blur_in_place(&same, c.ksize, c.sigma), zol::ZOL_RET_OK);
      // The whole buffers, padding included, must match.
      ASSERT_EQ(same.bytes, out.bytes);
      int taps = 0;
      ASSERT_EQ(zol::blur::kernel_size(c.is_float, c.ksize, c.sigma, &taps), zol::ZOL_RET_OK);
      ASSERT_EQ(packed(out), reference_blur(in, taps, c.sigma));
    }
  }
}

// Every vector row function against the scalar one, on row lengths from 1
// to past twice the widest vector, with odd tails.
TEST(BlurRows, VectorRowsMatchScalar) {
  std::mt19937 rng(filters_test::seed("BlurRows.VectorRowsMatchScalar"));
  const zol::blur::RowOps scalar = zol::blur::ops_for(zol::cpu::kScalar);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  for (zol::cpu::Level level : filters_test::levels()) {
    if (level == zol::cpu::kScalar) continue;
    const zol::blur::RowOps ops = zol::blur::ops_for(level);
    for (int taps : {1, 3, 5, 7, 9, 13, 31}) {
      for (int channels : {1, 2, 3, 4}) {
        const float sigma = std::uniform_real_distribution<float>(0.2f, 6.0f)(rng);
        double exact[zol::blur::kMaxTaps];
        float single[zol::blur::kMaxTaps];
        std::uint16_t fixed[zol::blur::kMaxTaps];
        zol::blur::make_kernel(taps, sigma, exact, single, fixed);
        // Counts from 1 to 133, past twice a 64-element vector, so every tail length is hit.
        for (int count = 1; count <= 2 * 64 + 5; ++count) {
          SCOPED_TRACE(testing::Message() << zol::cpu::level_name(level) << ": " << taps << " taps, sigma "
                                          << sigma << ", " << channels << " channels, count " << count);
          // The horizontal input already holds the border: taps - 1 extra pixels of channels
          // elements each.
          const int padded_len = count + (taps - 1) * channels;
          std::vector<std::uint8_t> p8(padded_len);
          for (auto& b : p8) b = static_cast<std::uint8_t>(byte(rng));
          if (count % 5 == 0) std::fill(p8.begin(), p8.end(), 255);  // saturation
          // The two outputs start with different values, so an element one function skips shows as
          // a difference.
          std::vector<std::uint8_t> a8(count, 1), b8(count, 2);
          scalar.horizontal_u8(p8.data(), a8.data(), count, channels, fixed, taps);
          ops.horizontal_u8(p8.data(), b8.data(), count, channels, fixed, taps);
          ASSERT_EQ(a8, b8) << "horizontal bytes";

          std::vector<std::vector<std::uint8_t>> rows8(taps, std::vector<std::uint8_t>(count));
          std::vector<const std::uint8_t*> ptr8;
          for (auto& row : rows8) {
            for (auto& b : row) b = static_cast<std::uint8_t>(count % 5 == 0 ? 255 : byte(rng));
            ptr8.push_back(row.data());
          }
          scalar.vertical_u8(ptr8.data(), a8.data(), count, fixed, taps);
          ops.vertical_u8(ptr8.data(), b8.data(), count, fixed, taps);
          ASSERT_EQ(a8, b8) << "vertical bytes";

          std::vector<float> pf(padded_len);
          for (auto& v : pf) v = value(rng);
          std::vector<float> af(count, 1.0f), bf(count, 2.0f);
          scalar.horizontal_f32(pf.data(), af.data(), count, channels, single, taps);
          ops.horizontal_f32(pf.data(), bf.data(), count, channels, single, taps);
          ASSERT_EQ(0, std::memcmp(af.data(), bf.data(), count * sizeof(float))) << "horizontal floats";

          std::vector<std::vector<float>> rowsf(taps, std::vector<float>(count));
          std::vector<const float*> ptrf;
          for (auto& row : rowsf) {
            for (auto& v : row) v = value(rng);
            ptrf.push_back(row.data());
          }
          // Unaligned output, as a float image row may be.
          std::vector<std::uint8_t> oa(count * 4 + 1), ob(count * 4 + 1);
          scalar.vertical_f32(ptrf.data(), oa.data() + 1, count, single, taps);
          ops.vertical_f32(ptrf.data(), ob.data() + 1, count, single, taps);
          ASSERT_EQ(oa, ob) << "vertical floats";
        }
      }
    }
  }
}

// Refused calls return their code and write nothing: the destination, with
// guard bytes around it, and the source stay as they were.
TEST(Blur, BadArgumentsLeaveEverythingUntouched) {
  struct Call {
    const char* what;
    int dst_w, dst_h, dst_step, dst_ch, src_w, src_h, src_step, src_ch, type, ksize;
    float sigma;
    bool null_dst, null_src;
    ZOL_RET ret;
  };
  const ZOL_RET P = zol::ZOL_RET_ERR_PARAM, M = zol::ZOL_RET_ERR_MEMORY, K = zol::ZOL_RET_ERR_KERNEL_SIZE;
  const Call calls[] = {
      {"heights differ", 8, 6, 8, 1, 8, 5, 8, 1, 0, 3, 1.0f, false, false, P},
      {"null dst", 8, 6, 8, 1, 8, 6, 8, 1, 0, 3, 1.0f, true, false, P},
      {"null src", 8, 6, 8, 1, 8, 6, 8, 1, 0, 3, 1.0f, false, true, P},
      {"widths differ", 7, 6, 8, 1, 8, 6, 8, 1, 0, 3, 1.0f, false, false, P},
      {"channels differ", 4, 6, 8, 2, 4, 6, 8, 1, 0, 3, 1.0f, false, false, P},
      {"steps differ", 8, 6, 9, 1, 8, 6, 8, 1, 0, 3, 1.0f, false, false, P},
      {"sigma zero", 8, 6, 8, 1, 8, 6, 8, 1, 0, 3, 0.0f, false, false, P},
      {"heights differ before null", 8, 6, 8, 1, 8, 5, 8, 1, 0, 3, 1.0f, true, true, P},
      {"width zero", 0, 6, 8, 1, 0, 6, 8, 1, 0, 3, 1.0f, false, false, P},
      {"height zero", 8, 0, 8, 1, 8, 0, 8, 1, 0, 3, 1.0f, false, false, P},
      {"negative height", 8, -6, 8, 1, 8, -6, 8, 1, 0, 3, 1.0f, false, false, P},
      {"channels zero", 8, 6, 8, 0, 8, 6, 8, 0, 0, 3, 1.0f, false, false, P},
      {"negative width", -8, 6, 8, 1, -8, 6, 8, 1, 0, 3, 1.0f, false, false, P},
      {"border table overflow", 2, 6, 8, 4, 2, 6, 8, 4, 0, 195, 1.0f, false, false, P},  // 194 x 4 > 768
      {"border table overflow, float", 1, 6, 32, 8, 1, 6, 32, 8, 1, 99, 1.0f, false, false, P},
      {"image of 2^31 bytes", 1, 65536, 32768, 1, 1, 65536, 32768, 1, 0, 3, 1.0f, false, false, P},
      {"negative step, 2^31 bytes", 1, 65536, -32768, 1, 1, 65536, -32768, 1, 0, 3, 1.0f, false, false, P},
      {"row of 2^31 bytes", 536870912, 1, 8, 1, 536870912, 1, 8, 1, 1, 3, 1.0f, false, false, P},
      {"kernel too large", 8, 6, 8, 1, 8, 6, 8, 1, 0, 3, 43.0f, false, false, K},
      {"explicit kernel too large", 8, 6, 8, 1, 8, 6, 8, 1, 0, 257, 1.0f, false, false, K},
      {"working block beyond int", 10000000, 1, 10000000, 1, 10000000, 1, 10000000, 1, 0, 255, 1.0f, false, false,
       M},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    // Guarded buffers keep guard bytes around the 64 data bytes; the source is filled with 0x3C so
    // any write to it shows.
    Guarded dst(64), src(64, 0x3C);
    const auto dst_before = dst.snapshot(), src_before = src.snapshot();
    const ZOL_RET ret = zol_image_gaussian_blur_raw_data(
        c.null_dst ? nullptr : dst.data(), c.dst_w, c.dst_h, c.dst_step, c.dst_ch, c.null_src ? nullptr : src.data(),
        c.src_w, c.src_h, c.src_step, c.src_ch, c.type, c.ksize, c.sigma);
    EXPECT_EQ(ret, c.ret);
    EXPECT_TRUE(dst.same_as(dst_before));
    EXPECT_TRUE(src.same_as(src_before));
  }
}

// The largest border table that fits is accepted.
TEST(Blur, BorderTableAtItsLimit) {
  std::mt19937 rng(4);
  // 254 x 3 = 762 entries, under 768.
  const Image in = random_image(rng, 5, 4, 3, false);  // 255 taps x 3 channels: 762 entries
  Image out;
  ASSERT_EQ(blur(in, &out, 255, 9.0f), zol::ZOL_RET_OK);
  EXPECT_EQ(packed(out), reference_blur(in, 255, 9.0f));
  // 192 x 4 = 768 entries, exactly the limit.
  const Image four = random_image(rng, 5, 4, 4, false);  // 193 taps x 4 channels: 768 entries
  ASSERT_EQ(blur(four, &out, 193, 9.0f), zol::ZOL_RET_OK);
  EXPECT_EQ(packed(out), reference_blur(four, 193, 9.0f));
}

}  // namespace
