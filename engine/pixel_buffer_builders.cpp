#include "engine/pixel_buffer_builders.h"

#include <cstddef>
#include <cstdint>

#include "platform/hook.h"
#include "zol/pixel_buffer_builders.h"

namespace zol {
namespace engine {
namespace {

PixelBufferPtr create_buffer(int width, int height) { return PixelBuffer::Create(width, height); }

platform::Hook<PixelBufferFactory> g_factory(create_buffer);

// value x scale in single precision, truncated toward zero, low 8 bits.
// Products beyond the 64-bit range (and NaN) give 0 rather than undefined
// behaviour; within it the result is exactly the truncation's low byte.
inline unsigned char scaled_byte(float value, float scale) {
  const float product = value * scale;
  if (!(product > -9.2233720368547758e18f && product < 9.2233720368547758e18f)) return 0;
  return static_cast<unsigned char>(static_cast<std::int64_t>(product));
}

// Writes every pixel of the locked buffer from fetch(x, y, k), the k-th
// value of pixel (x, y), k in 0..colours-1; one colour is spread over
// bytes 0..2. Byte 3 is 255. The loops follow the buffer's own geometry and
// rows are bytes_per_row apart, so row padding is never touched.
template <typename Fetch>
void fill(PixelBuffer& buffer, int colours, float scale, Fetch fetch) {
  unsigned char* base = buffer.base_address();
  const std::size_t bytes_per_row = buffer.bytes_per_row();
  const int height = buffer.height();
  const int width = buffer.width();
  for (int y = 0; y < height; ++y) {
    unsigned char* px = base + static_cast<std::size_t>(y) * bytes_per_row;
    for (int x = 0; x < width; ++x, px += 4) {
      if (colours == 1) {
        const unsigned char v = scaled_byte(static_cast<float>(fetch(x, y, 0)), scale);
        px[0] = v;
        px[1] = v;
        px[2] = v;
      } else {
        for (int k = 0; k < 3; ++k) px[k] = scaled_byte(static_cast<float>(fetch(x, y, k)), scale);
      }
      px[3] = 255;
    }
  }
}

// Creates the buffer and, for 1 or 3 channels, writes it through fetch;
// any other channel count leaves the pixels as created. Null for a size
// below 1 or no source.
template <typename T, typename Fetch>
PixelBufferPtr build(const T* data, int width, int height, int channels, float scale, Fetch fetch) {
  if (data == nullptr || width < 1 || height < 1) return nullptr;
  PixelBufferPtr buffer = g_factory.get()(width, height);
  if (!buffer) return nullptr;
  buffer->lock();
  if (channels == 1 || channels == 3) fill(*buffer, channels, scale, fetch);
  buffer->unlock();
  return buffer;
}

}  // namespace

PixelBufferFactory set_pixel_buffer_factory(PixelBufferFactory factory) { return g_factory.set(factory); }

}  // namespace engine
}  // namespace zol

// Interleaved source: rows of width x channels values; the first value of
// a pixel lands in byte 0 (the blue position), without reordering.
template <typename T>
zol::PixelBufferPtr CreatePixelBuf_RGBRGBRGB(T* data, int width, int height, int channels, float scale) {
  const std::size_t stride = static_cast<std::size_t>(width) * (channels == 3 ? 3 : 1);
  const std::size_t step = channels == 3 ? 3 : 1;
  return zol::engine::build(data, width, height, channels, scale, [=](int x, int y, int k) {
    return data[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * step +
                static_cast<std::size_t>(k)];
  });
}

// Planar source: one plane of width x height values, or three planes one
// after the other, plane k going to byte k.
template <typename T>
zol::PixelBufferPtr CreatePixelBuf(T* data, int width, int height, int channels, float scale) {
  const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height > 0 ? height : 0);
  return zol::engine::build(data, width, height, channels, scale, [=](int x, int y, int k) {
    return data[static_cast<std::size_t>(k) * plane + static_cast<std::size_t>(y) * width +
                static_cast<std::size_t>(x)];
  });
}

template ZOL_EXPORT zol::PixelBufferPtr CreatePixelBuf_RGBRGBRGB<unsigned char>(unsigned char*, int, int, int, float);
template ZOL_EXPORT zol::PixelBufferPtr CreatePixelBuf<float>(float*, int, int, int, float);
