/*
 * Tests copying a byte mask into a 32-bit BGRA PixelBuffer, and the ZOL object whose feed_frame
 * returns such a buffer. feed_frame runs the engine only when create_context has set model, and
 * otherwise shows the given mask unchanged. expect_grey_of locks the buffer, walks its rows by
 * bytes_per_row so that row padding is skipped, checks each pixel against v, v, v, 255, and then
 * unlocks it. Masks are char vectors reinterpreted as unsigned bytes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "api/mask_pixels.h"
#include "zol/api.h"

namespace {

// Checks every pixel of the buffer against the mask: v, v, v, 255.
void expect_grey_of(zol::PixelBuffer& buffer, const std::vector<char>& mask, int width, int height) {
  ASSERT_EQ(buffer.width(), width);
  ASSERT_EQ(buffer.height(), height);
  ASSERT_EQ(buffer.lock(), 0);
  const unsigned char* base = buffer.base_address();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = base + y * buffer.bytes_per_row() + 4 * x;
      // The cast to unsigned char makes mask values above 127 compare correctly against the
      // unsigned pixel bytes.
      const unsigned char v = static_cast<unsigned char>(mask[y * width + x]);
      ASSERT_TRUE(p[0] == v && p[1] == v && p[2] == v && p[3] == 255)
          << "pixel " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " "
          << int(p[3]) << ", mask " << int(v);
    }
  }
  buffer.unlock();
}

std::vector<char> pattern_mask(int width, int height) {
  std::vector<char> mask(static_cast<std::size_t>(width) * height);
  // i * 37 % 251 gives varied values from 0 to 250; for example, i = 7 gives 259 % 251 = 8.
  // Setting mask[0] to 200 makes sure a value above 127 is present.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<char>(i * 37 % 251);
  mask[0] = static_cast<char>(200);
  return mask;
}

TEST(MaskPixels, GreyOpaquePixelsAndPaddingLeftAlone) {
  // Width 5 makes 20 bytes of pixels in a 64-byte row.
  const int width = 5;
  const int height = 3;
  auto buffer = zol::PixelBuffer::Create(width, height);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->bytes_per_row(), 64u);
  buffer->lock();
  // The whole buffer, padding included, is filled with 0x5A so that any write into the padding can
  // be detected afterwards.
  std::memset(buffer->base_address(), 0x5A, buffer->bytes_per_row() * height);
  buffer->unlock();

  const std::vector<char> mask = pattern_mask(width, height);
  zol::api::copy_mask_to_bgra(reinterpret_cast<const unsigned char*>(mask.data()), width, *buffer);

  // copy_mask_to_bgra must leave the buffer unlocked.
  EXPECT_FALSE(buffer->locked());
  expect_grey_of(*buffer, mask, width, height);
  buffer->lock();
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = buffer->base_address() + y * buffer->bytes_per_row();
    // With width 5, the padding is bytes 20 to 63 of each row.
    for (std::size_t i = 4 * width; i < buffer->bytes_per_row(); ++i) {
      EXPECT_EQ(row[i], 0x5A) << "padding byte " << i << " of row " << y;
    }
  }
  buffer->unlock();
}

TEST(Facade, WithoutAContextTheBufferShowsTheMaskAsItIs) {
  ZOL zol;
  EXPECT_EQ(zol.model, nullptr);
  // These widths give rows of 4, 64, 68 and 132 bytes of pixels. The frame content does not
  // matter, because no engine runs without a context.
  for (int width : {1, 16, 17, 33}) {
    const int height = 4;
    std::vector<char> frame(static_cast<std::size_t>(width) * height * 3, 7);
    std::vector<char> mask = pattern_mask(width, height);
    zol::PixelBufferPtr buffer = zol.feed_frame(frame.data(), width, height, mask.data());
    ASSERT_NE(buffer, nullptr) << "width " << width;
    EXPECT_EQ(buffer->pixel_format(), zol::PixelBuffer::kFormat32BGRA);
    expect_grey_of(*buffer, mask, width, height);
    // A null frame skips the engine the same way.
    buffer = zol.feed_frame(nullptr, width, height, mask.data());
    ASSERT_NE(buffer, nullptr);
    expect_grey_of(*buffer, mask, width, height);
  }
}

TEST(Facade, ImpossibleSizesAndANullMaskGiveNoBuffer) {
  ZOL zol;
  std::vector<char> frame(64 * 3);
  std::vector<char> mask(64);
  struct Case {
    int width;
    int height;
    bool null_mask;
  };
  // Zero, negative and overflowing sizes, and a null mask, each return a null buffer rather than a
  // buffer.
  for (const Case& c : {Case{0, 8, false}, Case{8, 0, false}, Case{-3, 8, false}, Case{8, -3, false},
                        Case{40000, 20000, false}, Case{INT_MAX, INT_MAX, false}, Case{8, 8, true}}) {
    EXPECT_EQ(zol.feed_frame(frame.data(), c.width, c.height, c.null_mask ? nullptr : mask.data()), nullptr)
        << c.width << "x" << c.height << (c.null_mask ? " null mask" : "");
  }
}

TEST(Facade, FeedsTheEngineAtTheFrameSize) {
  ZOL zol;
  zol.create_context();
  ASSERT_NE(zol.model, nullptr);
  const int width = 96;
  const int height = 64;
  std::vector<char> frame(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i % 253);
  // The mask is filled with 255, a value the engine never writes, so any byte still at 255
  // afterwards shows that the engine did not run on it.
  std::vector<char> mask(static_cast<std::size_t>(width) * height, static_cast<char>(255));
  zol::PixelBufferPtr buffer = zol.feed_frame(frame.data(), width, height, mask.data());
  ASSERT_NE(buffer, nullptr);
  for (char v : mask) ASSERT_NE(static_cast<unsigned char>(v), 255) << "mask not written by the engine";
  expect_grey_of(*buffer, mask, width, height);
}

TEST(Facade, DestroyIsSafeTwiceAndBeforeAnyContext) {
  ZOL zol;
  // destroy_context returns 1 on every call here. Even so, the call made after create_context
  // clears model.
  EXPECT_EQ(zol.destroy_context(nullptr), 1);
  zol.create_context();
  ASSERT_NE(zol.model, nullptr);
  EXPECT_EQ(zol.destroy_context(nullptr), 1);
  EXPECT_EQ(zol.model, nullptr);
  EXPECT_EQ(zol.destroy_context(nullptr), 1);
  // A later frame goes nowhere near the destroyed engine.
  std::vector<char> frame(8 * 8 * 3, 1);
  std::vector<char> mask = pattern_mask(8, 8);
  zol::PixelBufferPtr buffer = zol.feed_frame(frame.data(), 8, 8, mask.data());
  ASSERT_NE(buffer, nullptr);
  expect_grey_of(*buffer, mask, 8, 8);
}

TEST(Facade, ContextsAreNotLeaked) {
  // Checked by the leak detector of the sanitized build: a second
  // create_context replaces the first, and the object frees the last.
  ZOL zol;
  zol.create_context();
  void* first = zol.model;
  ASSERT_NE(first, nullptr);
  // The second create_context replaces the first context. Only the leak detector checks that the
  // first one was freed.
  zol.create_context();
  ASSERT_NE(zol.model, nullptr);
}

}  // namespace
