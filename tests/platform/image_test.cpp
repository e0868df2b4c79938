/*
 * Checks zol::Image decoding against sample files and against PNG and JPEG streams built in memory
 * by the zol_test encoders, comparing decoded pixels as tightly packed 8-bit RGBA. Other tests
 * forge headers, by patching dimension fields and recomputing the PNG checksum, to reach the size
 * limits. They also damage real files so that each failure must return null with a reason string,
 * and they check how a file name suffix or an explicit argument sets the point scale. Every pixel
 * comparison goes through pixels_of, which takes its length from pixel_width and pixel_height.
 */
#include "zol/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/image_files.h"

namespace {

using zol_test::PngDescription;

// Scale 1.0 makes width() equal pixel_width(); error is passed through so a failing test can print
// why.
std::shared_ptr<zol::Image> decode(const std::vector<unsigned char>& bytes, std::string* error = nullptr) {
  return zol::Image::imageWithData(bytes.data(), bytes.size(), 1.0, error);
}

// Copies width x height x 4 bytes from rgba(), so it relies on rows being stored without padding;
// a 2 x 1 image copies 8 bytes.
std::vector<unsigned char> pixels_of(const zol::Image& image) {
  const std::size_t n = static_cast<std::size_t>(image.pixel_width()) * image.pixel_height() * 4;
  return std::vector<unsigned char>(image.rgba(), image.rgba() + n);
}

// For each sample the flags fix the alpha report, whether every pixel has R = G = B, and whether
// any alpha byte is below 255.
TEST(Image, SampleImagesDecodeToRGBA) {
  struct Case {
    const char* name;
    int width;
    int height;
    bool has_alpha;
    bool grey;
    bool translucent;
  };
  // logo.png carries an alpha channel, every pixel of it opaque.
  for (const Case& c :
       {Case{"astronaut.png", 512, 512, false, false, false}, Case{"camera.png", 512, 512, false, true, false},
        Case{"chelsea.png", 451, 300, false, false, false}, Case{"logo.png", 500, 500, true, false, false},
        Case{"rocket.jpg", 640, 427, false, false, false}, Case{"test_v_0.jpg", 512, 512, false, false, false}}) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto image = zol::Image::imageWithContentsOfFile(zol_test::sample_path(c.name), &error);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_EQ(image->pixel_width(), c.width);
    EXPECT_EQ(image->pixel_height(), c.height);
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->scale(), 1.0);
    EXPECT_EQ(image->has_alpha(), c.has_alpha);
    std::size_t translucent = 0, coloured = 0;
    const std::vector<unsigned char> px = pixels_of(*image);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      translucent += px[i + 3] != 255;
      coloured += px[i] != px[i + 1] || px[i] != px[i + 2];
    }
    // logo.png needs has_alpha true yet zero translucent pixels, so has_alpha follows the file's
    // layout, not the pixel values.
    EXPECT_EQ(translucent > 0, c.translucent);
    EXPECT_EQ(coloured == 0, c.grey);
  }
}

// Every PNG layout comes out as 8-bit RGBA; alpha is reported only for an
// alpha channel or a tRNS chunk.
TEST(Image, PngLayoutsBecomeRGBA8) {
  struct Case {
    const char* what;
    PngDescription desc;
    std::vector<unsigned char> rgba;
    bool has_alpha;
  };
  // Fields left unset keep their PngDescription defaults, so cases needing a palette or tRNS add
  // them afterwards.
  auto desc = [](int w, int h, int type, int depth, std::vector<unsigned char> rows) {
    PngDescription s;
    s.width = w;
    s.height = h;
    s.color_type = type;
    s.bit_depth = depth;
    s.rows = std::move(rows);
    return s;
  };
  std::vector<Case> cases;
  cases.push_back({"grey 8", desc(2, 1, zol_test::kPngGray, 8, {0, 200}), {0, 0, 0, 255, 200, 200, 200, 255}, false});
  // 0xa0 is 1010 0000 with the first pixel in the high bit, so three pixels read 1, 0, 1 (white,
  // black, white) and the low five bits are padding.
  cases.push_back({"grey 1",
                   desc(3, 1, zol_test::kPngGray, 1, {0xa0}),
                   {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255},
                   false});
  // 16-bit samples are scaled, not cut: 0x10ff / 257 rounds to 17, cutting gives 16.
  cases.push_back({"grey 16",
                   desc(2, 1, zol_test::kPngGray, 16, {0xff, 0xff, 0x10, 0xff}),
                   {255, 255, 255, 255, 17, 17, 17, 255},
                   false});
  {
    // The grey key 200 makes only the second pixel transparent; the first, value 0, stays opaque,
    // and the chunk alone turns has_alpha on.
    Case c{"grey tRNS", desc(2, 1, zol_test::kPngGray, 8, {0, 200}), {0, 0, 0, 255, 200, 200, 200, 0}, true};
    c.desc.trns_gray = 200;
    cases.push_back(c);
  }
  cases.push_back({"grey alpha", desc(1, 1, zol_test::kPngGrayAlpha, 8, {50, 100}), {50, 50, 50, 100}, true});
  cases.push_back({"rgb 8", desc(1, 2, zol_test::kPngRGB, 8, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}, false});
  // Each 16-bit sample is divided by 257 and rounded: 0xffff gives 255, 0 gives 0, 0x1234 (4660)
  // gives 18, and 0x8000 (32768, 127.5) rounds up to 128.
  cases.push_back({"rgba 16",
                   desc(1, 1, zol_test::kPngRGBA, 16, {0xff, 0xff, 0, 0, 0x12, 0x34, 0x80, 0}),
                   {255, 0, 18, 128},
                   true});
  {
    // Indices 0, 1, 2 packed two a byte.
    Case c{"palette 4",
           desc(3, 1, zol_test::kPngPalette, 4, {0x01, 0x20}),
           {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255},
           false};
    // Byte 0x01 holds indices 0 and 1 and 0x20 holds index 2 plus a padding nibble; each index
    // picks one RGB triple of this palette.
    c.desc.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    cases.push_back(c);
  }
  {
    Case c{"palette tRNS", desc(2, 1, zol_test::kPngPalette, 8, {0, 1}), {10, 20, 30, 0, 40, 50, 60, 128}, true};
    c.desc.palette = {10, 20, 30, 40, 50, 60};
    // tRNS entries apply to palette indices in order: index 0 gets alpha 0, index 1 alpha 128.
    c.desc.trns_alpha = {0, 128};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto image = decode(zol_test::encode_png(c.desc), &error);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_EQ(image->pixel_width(), c.desc.width);
    EXPECT_EQ(image->pixel_height(), c.desc.height);
    EXPECT_EQ(image->has_alpha(), c.has_alpha);
    EXPECT_EQ(pixels_of(*image), c.rgba);
  }
}

// 13 x 9 makes the Adam7 passes uneven, so the interlaced decode must place every pass right to
// equal the plain decode and the random source bytes.
TEST(Image, InterlacedPngMatchesPlain) {
  PngDescription desc;
  desc.width = 13;
  desc.height = 9;
  desc.color_type = zol_test::kPngRGBA;
  std::mt19937 rng(7);
  desc.rows.resize(13 * 9 * 4);
  for (auto& b : desc.rows) b = static_cast<unsigned char>(rng());
  auto plain = decode(zol_test::encode_png(desc));
  desc.interlaced = true;
  auto interlaced = decode(zol_test::encode_png(desc));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(interlaced, nullptr);
  EXPECT_EQ(pixels_of(*plain), desc.rows);
  EXPECT_EQ(pixels_of(*interlaced), desc.rows);
}

// JPEG is lossy, so colour channels get a tolerance of 3, while the flat grey 8 x 8 block must
// come back as exactly 77.
TEST(Image, JpegColourAndGrey) {
  std::vector<unsigned char> rgb(16 * 16 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 100;
    rgb[i + 2] = 50;
  }
  auto colour = decode(zol_test::encode_jpeg(rgb.data(), 16, 16, 3));
  ASSERT_NE(colour, nullptr);
  EXPECT_FALSE(colour->has_alpha());
  std::vector<unsigned char> grey(8 * 8, 77);
  auto mono = decode(zol_test::encode_jpeg(grey.data(), 8, 8, 1));
  ASSERT_NE(mono, nullptr);
  const auto c = pixels_of(*colour), g = pixels_of(*mono);
  for (std::size_t i = 0; i < c.size(); i += 4) {
    ASSERT_NEAR(c[i], 200, 3);
    ASSERT_NEAR(c[i + 1], 100, 3);
    ASSERT_NEAR(c[i + 2], 50, 3);
    ASSERT_EQ(c[i + 3], 255);
  }
  for (std::size_t i = 0; i < g.size(); i += 4) {
    ASSERT_EQ(g[i], 77);
    ASSERT_EQ(g[i + 1], 77);
    ASSERT_EQ(g[i + 2], 77);
    ASSERT_EQ(g[i + 3], 255);
  }
}

// Adobe CMYK (stored inverted: 255 is no ink) becomes RGB = C x K / 255.
TEST(Image, CmykJpegBecomesRGB) {
  // Each pixel is C 255, M 128, Y 0, K 255; with K at 255 the channels pass through: R = 255 x 255
  // / 255 = 255, G = 128, B = 0.
  std::vector<unsigned char> cmyk;
  for (int i = 0; i < 8 * 8; ++i) cmyk.insert(cmyk.end(), {255, 128, 0, 255});
  auto image = decode(zol_test::encode_jpeg(cmyk.data(), 8, 8, 4));
  ASSERT_NE(image, nullptr);
  EXPECT_FALSE(image->has_alpha());
  const auto px = pixels_of(*image);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    ASSERT_NEAR(px[i], 255, 2);
    ASSERT_NEAR(px[i + 1], 128, 2);
    ASSERT_NEAR(px[i + 2], 0, 2);
    ASSERT_EQ(px[i + 3], 255);
  }
}

// Bitwise CRC-32 as PNG chunks use it, with inverted start and result; 0u - (crc & 1u) is all ones
// only when the low bit is set, so the polynomial is XORed in just then.
std::uint32_t crc32(const unsigned char* p, std::size_t n) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes v most significant byte first, the order PNG uses for lengths, dimensions and checksums.
void put_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// A valid PNG whose header claims width x height pixels (CRC fixed up).
std::vector<unsigned char> png_claiming(std::uint32_t width, std::uint32_t height) {
  PngDescription desc;
  desc.width = 1;
  desc.height = 1;
  desc.color_type = zol_test::kPngGray;
  desc.rows = {0};
  std::vector<unsigned char> png = zol_test::encode_png(desc);
  // Signature (8), IHDR length and type (8), then width and height.
  put_be32(&png[16], width);
  put_be32(&png[20], height);
  // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and sits
  // right after them at 12 + 17 = 29; without it the decoder would fail on the CRC instead of the
  // size.
  put_be32(&png[29], crc32(&png[12], 17));
  return png;
}

// A valid JPEG whose frame header claims width x height pixels.
std::vector<unsigned char> jpeg_claiming(unsigned width, unsigned height, bool progressive = false) {
  std::vector<unsigned char> rgb(8 * 8 * 3, 1);
  std::vector<unsigned char> jpeg = zol_test::encode_jpeg(rgb.data(), 8, 8, 3, 95, progressive);
  // Starts past the two-byte SOI marker and keeps i + 8 inside the buffer; only the first SOF0 or
  // SOF2 header is patched.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
      // After the marker come a two-byte length and one precision byte, so height sits at i + 5
      // and width at i + 7, both big-endian.
      jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
      jpeg[i + 6] = static_cast<unsigned char>(height);
      jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
      jpeg[i + 8] = static_cast<unsigned char>(width);
      break;
    }
  }
  return jpeg;
}

// Each case must return null and an error containing its reason text; the random tails draw from
// the same seeded generator, so they repeat too.
TEST(Image, DamagedDataGivesNullWithReason) {
  std::mt19937 rng(1234);
  std::vector<unsigned char> random(4096);
  for (auto& b : random) b = static_cast<unsigned char>(rng());
  const std::vector<unsigned char> astronaut = zol_test::read_file(zol_test::sample_path("astronaut.png"));
  const std::vector<unsigned char> rocket = zol_test::read_file(zol_test::sample_path("rocket.jpg"));
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(rocket.empty());
  std::vector<unsigned char> bad_crc = astronaut;
  bad_crc[29] ^= 1;  // IHDR checksum
  std::vector<unsigned char> png_random_tail = astronaut;
  // Overwrites from offset 100, past the IHDR chunk, so the header still parses and the failure
  // comes from later data.
  for (std::size_t i = 100; i < png_random_tail.size(); ++i) png_random_tail[i] = static_cast<unsigned char>(rng());
  std::vector<unsigned char> jpeg_random_tail = rocket;
  for (std::size_t i = rocket.size() / 2; i < rocket.size(); ++i)
    jpeg_random_tail[i] = static_cast<unsigned char>(rng());

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* reason;
  };
  // 2^20 x 2^20 and 65000 x 65000 exceed the pixel cap ("too large"), while 16384 x 16384, 2^28
  // pixels, passes that check and must fail later, for missing data or, when progressive, for
  // coefficient memory.
  const Case cases[] = {
      {"empty", {}, "no image data"},
      {"random bytes", random, "not a PNG or JPEG"},
      {"png signature only", std::vector<unsigned char>(astronaut.begin(), astronaut.begin() + 8), "PNG"},
      {"png cut in half", std::vector<unsigned char>(astronaut.begin(), astronaut.begin() + astronaut.size() / 2),
       "truncated"},
      {"png bad header crc", bad_crc, "PNG"},
      {"png random after header", png_random_tail, "PNG"},
      {"png 2^20 x 2^20", png_claiming(1u << 20, 1u << 20), "too large"},
      {"png 0 wide", png_claiming(0, 5), "PNG"},
      {"png 16384 x 16384 without the data", png_claiming(16384, 16384), "PNG"},
      {"png beyond the dimension limit", png_claiming(3000000, 1), "PNG"},
      {"jpeg cut in half", std::vector<unsigned char>(rocket.begin(), rocket.begin() + rocket.size() / 2), "JPEG"},
      {"jpeg soi only", std::vector<unsigned char>(rocket.begin(), rocket.begin() + 3), "JPEG"},
      {"jpeg random second half", jpeg_random_tail, "JPEG"},
      {"jpeg 65000 x 65000", jpeg_claiming(65000, 65000), "too large"},
      {"jpeg 0 high", jpeg_claiming(8, 0), "JPEG"},
      // Within the pixel cap, but a progressive file would need 1.5 GiB of
      // coefficients before its first row.
      {"progressive jpeg 16384 x 16384", jpeg_claiming(16384, 16384, true), "memory limit"},
      {"baseline jpeg 16384 x 16384", jpeg_claiming(16384, 16384), "JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(decode(c.bytes, &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // A null pointer with a non-zero size also yields null, with no error string requested.
  EXPECT_EQ(zol::Image::imageWithData(nullptr, 10), nullptr);
}

// Each error must name both the cause and the path; an empty sample name points at the sample
// directory itself, hence "not a regular file".
TEST(Image, UnreadableFilesGiveNullWithReason) {
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {zol_test::sample_path("no_such_image.png"), "No such file"},
      {zol_test::sample_path("truncated.jpg"), "JPEG"},
      {zol_test::sample_path(""), "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(zol::Image::imageWithContentsOfFile(c.path, &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
  EXPECT_EQ(zol::Image::imageWithContentsOfFile(zol_test::sample_path("truncated.jpg")), nullptr);
}

TEST(Image, FileNameSuffixSetsTheScale) {
  PngDescription desc;
  desc.width = 302;
  desc.height = 151;
  desc.color_type = zol_test::kPngGray;
  desc.rows.assign(302 * 151, 9);
  const std::vector<unsigned char> png = zol_test::encode_png(desc);
  struct Case {
    const char* name;
    double scale;
  };
  for (const Case& c : {Case{"plain.png", 1.0}, Case{"x@2x.png", 2.0}, Case{"x@3x.png", 3.0}, Case{"x@3x", 3.0},
                        Case{"x@3x.y.png", 1.0}, Case{"x@4x.png", 1.0}}) {
    SCOPED_TRACE(c.name);
    const std::string path = zol_test::output_path(c.name);
    ASSERT_TRUE(zol_test::write_file(path, png));
    auto image = zol::Image::imageWithContentsOfFile(path);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->scale(), c.scale);
    // Exact equality means width() is pixel_width divided by scale: 302 / 3 gives 100.666..., not
    // a rounded value.
    EXPECT_EQ(image->width(), 302 / c.scale);
    EXPECT_EQ(image->height(), 151 / c.scale);
    EXPECT_EQ(image->pixel_width(), 302);
    std::remove(path.c_str());
  }
}

TEST(Image, FromRGBAChecksItsArguments) {
  const unsigned char px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Scale 2 turns the 2 x 1 pixels into 1 x 0.5 points; the bytes come back unchanged.
  auto image = zol::Image::imageWithRGBA(px, 2, 1, true, 2.0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(image->rgba(), image->rgba() + 8), std::vector<unsigned char>(px, px + 8));
  EXPECT_EQ(image->width(), 1.0);
  EXPECT_EQ(image->height(), 0.5);
  EXPECT_TRUE(image->has_alpha());
  // Null pixels, a width or height below 1, a scale of zero or NaN, and 2^15 x 2^14 = 2^29 pixels
  // are each refused; imageWithData refuses a negative scale too.
  EXPECT_EQ(zol::Image::imageWithRGBA(nullptr, 2, 1, true), nullptr);
  EXPECT_EQ(zol::Image::imageWithRGBA(px, 0, 1, true), nullptr);
  EXPECT_EQ(zol::Image::imageWithRGBA(px, 2, -1, true), nullptr);
  EXPECT_EQ(zol::Image::imageWithRGBA(px, 2, 1, true, 0.0), nullptr);
  EXPECT_EQ(zol::Image::imageWithRGBA(px, 2, 1, true, std::nan("")), nullptr);
  EXPECT_EQ(zol::Image::imageWithRGBA(px, 1 << 15, 1 << 14, true), nullptr);  // 2^29 pixels
  const std::vector<unsigned char> png = zol_test::read_file(zol_test::sample_path("logo.png"));
  EXPECT_EQ(zol::Image::imageWithData(png.data(), png.size(), -1.0), nullptr);
}

}  // namespace
