// Rotation of interleaved images by quarter turns.
//
// The quarter turns read the source down (or up) its columns; they work in
// square tiles so that the rows of source cache lines one tile touches are
// reused across the tile instead of being fetched once per pixel.

#include <cstdint>
#include <cstring>

#include "zol/kernels.h"

namespace zol {
namespace {

constexpr std::int64_t kMaxImageBytes = std::int64_t{1} << 31;
constexpr int kTile = 32;

template <int C>
inline void copy_pixel(std::uint8_t* d, const std::uint8_t* s, int) {
  std::memcpy(d, s, C);
}

template <>
inline void copy_pixel<0>(std::uint8_t* d, const std::uint8_t* s, int channels) {
  std::memcpy(d, s, static_cast<std::size_t>(channels));
}

// Quarter turn: destination row r, column k takes the source pixel at
// first + r * step_r + k * step_k (steps in bytes, signed). The
// destination has `rows` rows of `cols` pixels.
template <int C>
void quarter_turn(const std::uint8_t* first, std::int64_t step_r, std::int64_t step_k, int rows, int cols,
                  int channels, std::uint8_t* dst) {
  const std::int64_t pixel = C > 0 ? C : channels;
  const std::int64_t dst_row = cols * pixel;
  for (int r0 = 0; r0 < rows; r0 += kTile) {
    const int r1 = r0 + kTile < rows ? r0 + kTile : rows;
    for (int k0 = 0; k0 < cols; k0 += kTile) {
      const int k1 = k0 + kTile < cols ? k0 + kTile : cols;
      for (int r = r0; r < r1; ++r) {
        const std::uint8_t* s = first + r * step_r + k0 * step_k;
        std::uint8_t* d = dst + r * dst_row + k0 * pixel;
        for (int k = k0; k < k1; ++k, s += step_k, d += pixel) copy_pixel<C>(d, s, channels);
      }
    }
  }
}

void quarter_turn_any(const std::uint8_t* first, std::int64_t step_r, std::int64_t step_k, int rows, int cols,
                      int channels, std::uint8_t* dst) {
  switch (channels) {
    case 1: return quarter_turn<1>(first, step_r, step_k, rows, cols, channels, dst);
    case 2: return quarter_turn<2>(first, step_r, step_k, rows, cols, channels, dst);
    case 3: return quarter_turn<3>(first, step_r, step_k, rows, cols, channels, dst);
    case 4: return quarter_turn<4>(first, step_r, step_k, rows, cols, channels, dst);
    default: return quarter_turn<0>(first, step_r, step_k, rows, cols, channels, dst);
  }
}

template <int C>
void reverse_pixels(const std::uint8_t* src, std::int64_t count, int channels, std::uint8_t* dst) {
  const std::int64_t pixel = C > 0 ? C : channels;
  const std::uint8_t* s = src + (count - 1) * pixel;
  for (std::int64_t n = 0; n < count; ++n, s -= pixel, dst += pixel) copy_pixel<C>(dst, s, channels);
}

void reverse_any(const std::uint8_t* src, std::int64_t count, int channels, std::uint8_t* dst) {
  switch (channels) {
    case 1: return reverse_pixels<1>(src, count, channels, dst);
    case 3: return reverse_pixels<3>(src, count, channels, dst);
    case 4: return reverse_pixels<4>(src, count, channels, dst);
    default: return reverse_pixels<0>(src, count, channels, dst);
  }
}

}  // namespace

template <typename T>
ZOL_RET zol_rotate_rgbrgb(T* src, int width, int height, int channels, int angle, T* dst, int& out_width,
                          int& out_height) {
  static_assert(sizeof(T) == 1, "pixels are counted in bytes");
  if (src == nullptr || dst == nullptr) return ZOL_RET_ERR_MEMORY;
  if (width < 1 || height < 1 || channels < 1) return ZOL_RET_ERR_PARAM;
  // Offsets are kept below 2^31 bytes, like every image kernel's.
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(std::int64_t{width} * height, std::int64_t{channels}, &bytes) ||
      bytes >= kMaxImageBytes) {
    return ZOL_RET_ERR_PARAM;
  }
  if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return ZOL_RET_OK;

  const bool turned = angle == 90 || angle == 270;
  out_width = turned ? height : width;
  out_height = turned ? width : height;
  const std::uint8_t* s = reinterpret_cast<const std::uint8_t*>(src);
  std::uint8_t* d = reinterpret_cast<std::uint8_t*>(dst);
  const std::int64_t row = std::int64_t{width} * channels;
  switch (angle) {
    case 0:
      std::memcpy(d, s, static_cast<std::size_t>(bytes));
      break;
    case 90:
      // Destination row r is source column r read from the bottom up.
      quarter_turn_any(s + (height - 1) * row, channels, -row, width, height, channels, d);
      break;
    case 180:
      reverse_any(s, std::int64_t{width} * height, channels, d);
      break;
    case 270:
      // Destination row r is source column width - 1 - r read top down.
      quarter_turn_any(s + std::int64_t{width - 1} * channels, -std::int64_t{channels}, row, width, height,
                       channels, d);
      break;
  }
  return ZOL_RET_OK;
}

template ZOL_EXPORT ZOL_RET zol_rotate_rgbrgb<unsigned char>(unsigned char*, int, int, int, int, unsigned char*, int&,
                                                             int&);

}  // namespace zol
