/*
 * Tests AlphaPixels, which turns an image into a one-byte-per-pixel alpha map sized in points and
 * read top row first. alphaAtX reports 1 only for a byte of 255 inside the map and 0 everywhere
 * else. The helpers build RGBA images from given alpha bytes and copy a map back out as a vector
 * for comparison. The cases cover thresholding, points outside the map, opaque sample files,
 * area-averaged scaling and truncated sizes, an @3x PNG, separate maps per reader, and the
 * exceptions raised on failure.
 */
#include "zol/alpha_pixels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/alpha_pixels_internal.h"
#include "support/image_files.h"

namespace {

// RGBA pixels whose alpha bytes are the given ones (colour bytes arbitrary).
std::shared_ptr<zol::Image> alpha_image(const std::vector<unsigned char>& alpha, int width, int height,
                                        double scale = 1.0) {
  // Every colour byte is 17 and only the byte at offset 3 of each pixel carries the given alpha;
  // scale passes straight through to the image.
  std::vector<unsigned char> rgba(alpha.size() * 4, 17);
  for (std::size_t i = 0; i < alpha.size(); ++i) rgba[i * 4 + 3] = alpha[i];
  return zol::Image::imageWithRGBA(rgba.data(), width, height, true, scale);
}

std::vector<unsigned char> map_of(const AlphaPixels& pixels) {
  // Copies width*height bytes starting at dataPtr, one byte per map pixel.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pixels.dataPtr());
  return std::vector<unsigned char>(p, p + static_cast<std::size_t>(pixels.width()) * pixels.height());
}

TEST(AlphaPixels, OnlyFullOpacityCounts) {
  // Top row 255, 254, 0; bottom row 1, 128, 255: row 0 of the map is the top.
  auto image = alpha_image({255, 254, 0, 1, 128, 255}, 3, 2);
  ASSERT_NE(image, nullptr);
  AlphaPixels pixels;
  ASSERT_EQ(pixels.initWithImage(*image), &pixels);
  EXPECT_EQ(pixels.width(), 3);
  EXPECT_EQ(pixels.height(), 2);
  EXPECT_EQ(map_of(pixels), (std::vector<unsigned char>{255, 254, 0, 1, 128, 255}));
  // 254, 128 and 1 all read as 0 here: only 255 counts as opaque.
  const float expected[2][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixels.alphaAtX(x, y), expected[y][x]) << x << "," << y;
  }
}

TEST(AlphaPixels, PointsOutsideTheMapAreNotOpaque) {
  AlphaPixels empty;
  EXPECT_EQ(empty.alphaAtX(0, 0), 0.0f);
  EXPECT_EQ(empty.dataPtr(), nullptr);
  auto image = alpha_image({255, 255, 255, 255}, 2, 2);
  AlphaPixels pixels;
  pixels.initWithImage(*image);
  EXPECT_EQ(pixels.alphaAtX(1, 1), 1.0f);
  for (auto xy : {std::make_pair(2, 0), std::make_pair(0, 2), std::make_pair(-1, 0), std::make_pair(0, -1),
                  std::make_pair(1 << 30, 1 << 30)}) {
    EXPECT_EQ(pixels.alphaAtX(xy.first, xy.second), 0.0f) << xy.first << "," << xy.second;
  }
}

TEST(AlphaPixels, OpaqueImagesAreOpaqueEverywhere) {
  for (const char* name : {"rocket.jpg", "astronaut.png", "logo.png"}) {
    SCOPED_TRACE(name);
    auto image = zol::Image::imageWithContentsOfFile(zol_test::sample_path(name));
    ASSERT_NE(image, nullptr);
    AlphaPixels pixels;
    pixels.initWithImage(*image);
    ASSERT_EQ(pixels.width(), image->pixel_width());
    ASSERT_EQ(pixels.height(), image->pixel_height());
    int opaque = 0;
    for (int y = 0; y < pixels.height(); ++y) {
      for (int x = 0; x < pixels.width(); ++x) opaque += pixels.alphaAtX(x, y) == 1.0f;
    }
    // Every map pixel of an image without transparency must read exactly 1.
    EXPECT_EQ(opaque, pixels.width() * pixels.height());
  }
}

// The map is the point size truncated, and the image is drawn scaled to
// fill it with area averaging.
TEST(AlphaPixels, ScaledImagesAreAreaAveraged) {
  struct Case {
    const char* what;
    std::vector<unsigned char> alpha;
    int width, height;
    double scale;
    int map_width, map_height;
    std::vector<unsigned char> map;
  };
  // Rows repeated n times.
  auto rows = [](std::vector<unsigned char> row, int n) {
    std::vector<unsigned char> all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), row.begin(), row.end());
    return all;
  };
  // "halves round up" averages 0 and 1 over a 1x1 map, giving 0.5, which stores as 1. "doubled" is
  // a scale of 0.5, which makes 4x2 points, so each pixel fills a 2x2 block.
  const Case cases[] = {
      // 2 x 2 blocks: (0 + 255 + 100 + 201) / 4 = 139, (10 + 20 + 30 + 41) / 4 = 25.25.
      {"halved", {0, 255, 10, 20, 100, 201, 30, 41}, 4, 2, 2.0, 2, 1, {139, 25}},
      // 3 pixels onto 2: (255 + 0.5 x 0) / 1.5 = 170, (0.5 x 0 + 90) / 1.5 = 60.
      {"three onto two", rows({255, 0, 90}, 3), 3, 3, 1.5, 2, 2, {170, 60, 170, 60}},
      // (0 + 255 + 0.5 x 0) / 2.5 = 102, (0.5 x 0 + 1 + 0) / 2.5 = 0.4.
      {"rounding down", rows({0, 255, 0, 1, 0}, 5), 5, 5, 2.5, 2, 2, {102, 0, 102, 0}},
      {"halves round up", {0, 1, 0, 1}, 2, 2, 2.0, 1, 1, {1}},
      {"doubled", {200, 7}, 2, 1, 0.5, 4, 2, {200, 200, 7, 7, 200, 200, 7, 7}},
      // 7 x 3 pixels at 3 a point: 2.33 x 1 points give a 2 x 1 map over all
      // 7 columns: 3.5 x 255 / 3.5 = 255, 2.5 x 255 / 3.5 = 182.1.
      {"truncated size", rows({255, 255, 255, 255, 255, 255, 0}, 3), 7, 3, 3.0, 2, 1, {255, 182}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = alpha_image(c.alpha, c.width, c.height, c.scale);
    ASSERT_NE(image, nullptr);
    AlphaPixels pixels;
    pixels.initWithImage(*image);
    EXPECT_EQ(pixels.width(), c.map_width);
    EXPECT_EQ(pixels.height(), c.map_height);
    // The map bytes hold averaged alpha, not the 0/1 that alphaAtX returns.
    EXPECT_EQ(map_of(pixels), c.map);
  }
}

TEST(AlphaPixels, ThreeTimesImageFileIsMeasuredInPoints) {
  // 302 x 152 pixels at @3x: 100.67 x 50.67 points, a 100 x 50 map, so a
  // map pixel spans 3.02 source columns. Columns below 150 are opaque.
  zol_test::PngDescription desc;
  desc.width = 302;
  desc.height = 152;
  desc.color_type = zol_test::kPngGrayAlpha;
  for (int y = 0; y < desc.height; ++y) {
    for (int x = 0; x < desc.width; ++x) {
      // Gray-alpha pixels come in byte pairs: gray 90, then an alpha that is opaque in the first
      // 150 columns.
      desc.rows.push_back(90);
      desc.rows.push_back(x < 150 ? 255 : 0);
    }
  }
  const std::string path = zol_test::output_path("x@3x.png");
  ASSERT_TRUE(zol_test::write_file(path, zol_test::encode_png(desc)));
  auto image = zol::Image::imageWithContentsOfFile(path);
  // The file is deleted right after loading; the decoded image stays in memory for the checks
  // below.
  std::remove(path.c_str());
  ASSERT_NE(image, nullptr);
  AlphaPixels pixels;
  pixels.initWithImage(*image);
  EXPECT_EQ(pixels.width(), 100);
  EXPECT_EQ(pixels.height(), 50);
  for (int y = 0; y < 50; ++y) {
    // Map pixel 48 covers source columns 144.96 to 147.98 (opaque), pixel
    // 49 147.98 to 151 (two thirds opaque), pixel 50 151 to 154.02 (clear).
    ASSERT_EQ(pixels.alphaAtX(49, y), 0.0f);
    ASSERT_EQ(pixels.alphaAtX(48, y), 1.0f);
    // The byte for map pixel 50 must be exactly 0: no opaque columns fall inside it.
    ASSERT_EQ(static_cast<unsigned char>(pixels.dataPtr()[y * 100 + 50]), 0);
  }
}

TEST(AlphaPixels, ReadersOfOneImageOwnSeparateEqualMaps) {
  auto image = zol::Image::imageWithContentsOfFile(zol_test::sample_path("chelsea.png"));
  ASSERT_NE(image, nullptr);
  AlphaPixels a, b;
  a.initWithImage(*image);
  b.initWithImage(*image);
  // Each reader owns its own buffer even when both come from the same image.
  EXPECT_NE(a.dataPtr(), b.dataPtr());
  EXPECT_EQ(map_of(a), map_of(b));
  // A second initialisation replaces the first map.
  auto clear = alpha_image({0, 0}, 2, 1);
  a.initWithImage(*clear);
  EXPECT_EQ(map_of(a), (std::vector<unsigned char>{0, 0}));
  // b keeps its full-size map after a is re-initialised; the expected size is the sample image's
  // point size.
  EXPECT_EQ(map_of(b).size(), 451u * 300u);
}

// Stands in for the pixel allocator so that allocation reports failure.
void* failing_allocator(std::size_t) { return nullptr; }

TEST(AlphaPixels, FailuresRaiseTheNamedException) {
  // 2 pixels at scale 3 are 0.67 points, which truncates to a 0x0 map.
  auto tiny = alpha_image({255, 255, 255, 255}, 2, 2, 3.0);  // 0.67 x 0.67 points
  // One pixel at scale 1/65536 is 65536 points a side, so the map would need 65536 * 65536 bytes.
  auto huge = alpha_image({255}, 1, 1, 1.0 / 65536.0);       // 2^32 bytes of map
  auto normal = alpha_image({255, 0}, 2, 1);
  ASSERT_NE(tiny, nullptr);
  ASSERT_NE(huge, nullptr);
  struct Case {
    const char* what;
    const zol::Image* image;
    bool fail_allocation;
    const char* reason;
    bool map_allocated;
  };
  // After the empty-map failure the map pointer is still expected to be non-null; after the other
  // two failures it is expected to be null.
  const Case cases[] = {
      {"empty map", tiny.get(), false, "Unable to create bitmap context", true},
      {"map beyond 32-bit indexing", huge.get(), false, "Unable to create bitmap context", false},
      {"malloc fails", normal.get(), true, "Unable to allocate memory for pixel data", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlphaPixels pixels;
    // The failing allocator is installed only for the allocation case. It is reset after the try
    // block, so later cases get the default allocator back.
    if (c.fail_allocation) zol::platform::set_pixel_allocator(failing_allocator);
    try {
      pixels.initWithImage(*c.image);
      ADD_FAILURE() << "no exception";
    } catch (const AlphaPixelsException& e) {
      EXPECT_EQ(e.name(), "AlphaPixelsException");
      EXPECT_EQ(e.reason(), c.reason);
      // name, reason and what() must all agree with the table.
      EXPECT_STREQ(e.what(), c.reason);
    }
    zol::platform::set_pixel_allocator(nullptr);
    EXPECT_EQ(pixels.dataPtr() != nullptr, c.map_allocated);
  }
  // The exception is a standard one for callers that catch those.
  AlphaPixels pixels;
  // The same failure must also be catchable as std::exception.
  EXPECT_THROW(pixels.initWithImage(*tiny), std::exception);
}

}  // namespace
