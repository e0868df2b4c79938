/*
 * Tests the two builders that turn byte or float samples into 32-bit BGRA pixel buffers:
 * CreatePixelBuf_RGBRGBRGB reads interleaved samples and CreatePixelBuf reads one plane per
 * channel. A fixture swaps the engine's pixel buffer factory for one that pre-fills every buffer
 * with a guard byte. The pixels helper then reads each row back and flags any padding byte a
 * builder wrote, or any buffer handed back still locked. Case tables trace scaling, truncation and
 * 8-bit wraparound, strides near a 64-byte row, unsupported channel counts, and refused sizes or
 * null sources.
 */
#include "engine/pixel_buffer_builders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zol/engine.h"

namespace {

// Marks bytes no builder should touch: pixels() checks row padding against it, and the
// unsupported-channel test expects whole buffers of it.
constexpr unsigned char kGuard = 0xa5;

// Buffers filled with the guard byte, padding included, so that every byte
// the builders leave alone is recognisable.
zol::PixelBufferPtr guarded_buffer(int width, int height) {
  zol::PixelBufferPtr buffer = zol::PixelBuffer::Create(width, height);
  // A null from Create is handed back as is, without locking or filling.
  if (!buffer) return buffer;
  buffer->lock();
  // Fills whole rows up to bytes_per_row, not just width * 4, so the padding at the end of each
  // row also starts as the guard.
  std::memset(buffer->base_address(), kGuard, buffer->bytes_per_row() * static_cast<std::size_t>(height));
  buffer->unlock();
  return buffer;
}

class PixelBufferBuilders : public ::testing::Test {
 protected:
  // Every buffer the builders create during a test comes from guarded_buffer; TearDown restores
  // the previous factory so later tests get the usual buffers.
  void SetUp() override { previous_ = zol::engine::set_pixel_buffer_factory(guarded_buffer); }
  void TearDown() override { zol::engine::set_pixel_buffer_factory(previous_); }

  // The pixels as width x height x 4 bytes, checking on the way that the
  // buffer came back unlocked and that no padding byte was written.
  static std::vector<unsigned char> pixels(zol::PixelBuffer& buffer) {
    EXPECT_FALSE(buffer.locked());
    buffer.lock();
    const unsigned char* base = buffer.base_address();
    // Only the first width * 4 bytes of a row are pixels; the bytes from there up to bytes_per_row
    // are padding.
    const std::size_t row = static_cast<std::size_t>(buffer.width()) * 4;
    std::vector<unsigned char> out;
    for (int y = 0; y < buffer.height(); ++y) {
      const unsigned char* r = base + y * buffer.bytes_per_row();
      out.insert(out.end(), r, r + row);
      for (std::size_t i = row; i < buffer.bytes_per_row(); ++i) {
        EXPECT_EQ(r[i], kGuard) << "padding byte " << i << " of row " << y;
      }
    }
    buffer.unlock();
    return out;
  }

 private:
  zol::engine::PixelBufferFactory previous_ = nullptr;
};

TEST_F(PixelBufferBuilders, BytesOneAndThreeChannels) {
  struct Case {
    const char* what;
    std::vector<unsigned char> src;
    int width, height, channels;
    float scale;
    std::vector<unsigned char> bgra;
  };
  // The expected pixels put each sample in bytes 0 to 2, copying one-channel samples to all three,
  // and always set byte 3 to 255.
  const Case cases[] = {
      {"grey", {200, 0, 255, 7}, 2, 2, 1, 1.0f, {200, 200, 200, 255, 0, 0, 0, 255, 255, 255, 255, 255, 7, 7, 7, 255}},
      // The first byte lands in the blue position: no reordering.
      {"colour", {10, 20, 30, 40, 50, 60}, 1, 2, 3, 1.0f, {10, 20, 30, 255, 40, 50, 60, 255}},
      // 255 x 0.5 = 127.5 truncates to 127; 200 x 2 = 400 keeps its low 8
      // bits (144); 5 x -1 = -5 becomes 251.
      {"scaled", {255, 200}, 2, 1, 1, 0.5f, {127, 127, 127, 255, 100, 100, 100, 255}},
      {"wrapped", {200, 1}, 2, 1, 1, 2.0f, {144, 144, 144, 255, 2, 2, 2, 255}},
      {"negative", {5, 0, 1}, 1, 1, 3, -1.0f, {251, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> src = c.src;
    zol::PixelBufferPtr buffer =
        CreatePixelBuf_RGBRGBRGB<unsigned char>(src.data(), c.width, c.height, c.channels, c.scale);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width(), c.width);
    EXPECT_EQ(buffer->height(), c.height);
    EXPECT_EQ(buffer->pixel_format(), zol::PixelBuffer::kFormat32BGRA);
    EXPECT_EQ(pixels(*buffer), c.bgra);
  }
}

TEST_F(PixelBufferBuilders, FloatsOnePlaneAndThreePlanes) {
  struct Case {
    const char* what;
    std::vector<float> src;
    int width, height, channels;
    float scale;
    std::vector<unsigned char> bgra;
  };
  // Float samples truncate toward zero rather than round: 254.99 gives 254 and 0.999 gives 0.
  const Case cases[] = {
      {"one plane", {254.99f, 0.999f, 255.0f}, 3, 1, 1, 1.0f, {254, 254, 254, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      // Planes R (1, 2), G (3, 4), B (5, 6) to bytes 0, 1, 2 in that order.
      {"three planes", {1, 2, 3, 4, 5, 6}, 2, 1, 3, 1.0f, {1, 3, 5, 255, 2, 4, 6, 255}},
      {"probabilities", {0.5f, 1.0f}, 1, 2, 1, 255.0f, {127, 127, 127, 255, 255, 255, 255, 255}},
      // 256.5 keeps the low 8 bits of 256; -1.5 truncates to -1, byte 255.
      {"out of range", {256.5f, -1.5f}, 2, 1, 1, 1.0f, {0, 0, 0, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> src = c.src;
    zol::PixelBufferPtr buffer = CreatePixelBuf<float>(src.data(), c.width, c.height, c.channels, c.scale);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(pixels(*buffer), c.bgra);
  }
}

// Rows are walked with the buffer's own bytes per row: at widths around a
// 64-byte row every pixel is written and the padding is not.
TEST_F(PixelBufferBuilders, RowsFollowBytesPerRow) {
  // At 4 bytes a pixel, width 16 fills exactly 64 bytes, while 15 and 17 fall just short and just
  // over. A builder stepping by width * 4 instead of bytes_per_row would shift later rows or write
  // padding.
  for (int width : {1, 15, 16, 17, 33}) {
    SCOPED_TRACE(width);
    const int height = 3;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    std::vector<float> planes(rgb.size());
    // i * 7 + 1 wraps past 255, so neighbouring channels get distinct byte values.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<unsigned char> expected;
    const std::size_t plane = static_cast<std::size_t>(width) * height;
    for (std::size_t p = 0; p < plane; ++p) {
      for (int k = 0; k < 3; ++k) {
        expected.push_back(rgb[p * 3 + k]);
        // planes holds the same samples split into R, G and B planes, so both builders must
        // produce the same BGRA bytes.
        planes[k * plane + p] = rgb[p * 3 + k];
      }
      expected.push_back(255);
    }
    auto bytes = CreatePixelBuf_RGBRGBRGB<unsigned char>(rgb.data(), width, height, 3, 1.0f);
    auto floats = CreatePixelBuf<float>(planes.data(), width, height, 3, 1.0f);
    ASSERT_NE(bytes, nullptr);
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(pixels(*bytes), expected);
    EXPECT_EQ(pixels(*floats), expected);
  }
}

TEST_F(PixelBufferBuilders, OtherChannelCountsLeaveThePixelsUnwritten) {
  // Only the first four entries are 200 and the rest are zero; with a channel count other than 1
  // or 3, every pixel must keep the guard byte.
  unsigned char bytes[16] = {200, 200, 200, 200};
  float floats[16] = {200, 200, 200, 200};
  for (int channels : {0, 2, 4, -3}) {
    SCOPED_TRACE(channels);
    auto a = CreatePixelBuf_RGBRGBRGB<unsigned char>(bytes, 2, 2, channels, 1.0f);
    auto b = CreatePixelBuf<float>(floats, 2, 2, channels, 1.0f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pixels(*a), std::vector<unsigned char>(16, kGuard));
    EXPECT_EQ(pixels(*b), std::vector<unsigned char>(16, kGuard));
  }
}

// A zero or negative width or height, or a null source, yields no buffer at all.
TEST_F(PixelBufferBuilders, NoBufferWithoutSizeOrSource) {
  unsigned char bytes[4] = {};
  float floats[4] = {};
  EXPECT_EQ(CreatePixelBuf_RGBRGBRGB<unsigned char>(bytes, 0, 2, 1, 1.0f), nullptr);
  EXPECT_EQ(CreatePixelBuf_RGBRGBRGB<unsigned char>(bytes, 2, -1, 1, 1.0f), nullptr);
  EXPECT_EQ(CreatePixelBuf_RGBRGBRGB<unsigned char>(nullptr, 2, 2, 1, 1.0f), nullptr);
  EXPECT_EQ(CreatePixelBuf<float>(floats, -2, 2, 3, 1.0f), nullptr);
  EXPECT_EQ(CreatePixelBuf<float>(nullptr, 2, 2, 3, 1.0f), nullptr);
}

}  // namespace
