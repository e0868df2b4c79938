// Rotation of interleaved images by quarter turns.
//
// The quarter turns read the source down (or up) its columns; they work in
// square tiles so that the rows of source cache lines one tile touches are
// reused across the tile instead of being fetched once per pixel.

#include <cstdint>
#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/rotate.h"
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

// The destination rectangle [r_begin, r_end) x [k_begin, k_end) of a
// quarter turn (see rotate::Turn), pixel by pixel.
template <int C>
void quarter_turn(const rotate::Turn& t, int r_begin, int r_end, int k_begin, int k_end) {
  const std::int64_t pixel = C > 0 ? C : t.channels;
  for (int r0 = r_begin; r0 < r_end; r0 += kTile) {
    const int r1 = r0 + kTile < r_end ? r0 + kTile : r_end;
    for (int k0 = k_begin; k0 < k_end; k0 += kTile) {
      const int k1 = k0 + kTile < k_end ? k0 + kTile : k_end;
      for (int r = r0; r < r1; ++r) {
        const std::uint8_t* s = t.first + r * t.step_r + k0 * t.step_k;
        std::uint8_t* d = t.dst + r * t.dst_row + k0 * pixel;
        for (int k = k0; k < k1; ++k, s += t.step_k, d += pixel) copy_pixel<C>(d, s, t.channels);
      }
    }
  }
}

void quarter_turn_scalar(const rotate::Turn& t, int r_begin, int r_end, int k_begin, int k_end) {
  switch (t.channels) {
    case 1: return quarter_turn<1>(t, r_begin, r_end, k_begin, k_end);
    case 2: return quarter_turn<2>(t, r_begin, r_end, k_begin, k_end);
    case 3: return quarter_turn<3>(t, r_begin, r_end, k_begin, k_end);
    case 4: return quarter_turn<4>(t, r_begin, r_end, k_begin, k_end);
    default: return quarter_turn<0>(t, r_begin, r_end, k_begin, k_end);
  }
}

// The rectangle [r_begin, r_end) x [k_begin, k_end) of a quarter turn as a
// turn of its own, starting at its top left pixel.
rotate::Turn sub_turn(const rotate::Turn& t, int r_begin, int k_begin) {
  rotate::Turn s = t;
  s.first += r_begin * t.step_r + k_begin * t.step_k;
  s.dst += r_begin * t.dst_row + std::int64_t{k_begin} * t.channels;
  return s;
}

// A destination rectangle: the whole blocks of the widest kernel that
// takes it, then the strips along its right and bottom edges by the
// narrower kernels, and what no block covers pixel by pixel.
void quarter_turn_region(const rotate::Ops& ops, const rotate::Turn& t, int r_begin, int r_end, int k_begin,
                         int k_end, int first_kernel) {
  constexpr int kKernels = sizeof ops.blocks / sizeof ops.blocks[0];
  for (int i = first_kernel; i < kKernels; ++i) {
    const rotate::BlockKernel& kernel = ops.blocks[i];
    if (kernel.size == 0) continue;
    const int rows = (r_end - r_begin) / kernel.size * kernel.size;
    const int cols = (k_end - k_begin) / kernel.size * kernel.size;
    if (rows == 0 || cols == 0) continue;
    if (!kernel.turn(sub_turn(t, r_begin, k_begin), rows, cols)) continue;
    quarter_turn_region(ops, t, r_begin, r_begin + rows, k_begin + cols, k_end, i + 1);
    quarter_turn_region(ops, t, r_begin + rows, r_end, k_begin, k_end, i + 1);
    return;
  }
  quarter_turn_scalar(t, r_begin, r_end, k_begin, k_end);
}

void quarter_turn_any(const rotate::Turn& t, int rows, int cols) {
  quarter_turn_region(rotate::ops_for(cpu::active_level()), t, 0, rows, 0, cols, 0);
}

template <int C>
void reverse_pixels(const std::uint8_t* src, std::int64_t count, int channels, std::uint8_t* dst) {
  const std::int64_t pixel = C > 0 ? C : channels;
  const std::uint8_t* s = src + (count - 1) * pixel;
  for (std::int64_t n = 0; n < count; ++n, s -= pixel, dst += pixel) copy_pixel<C>(dst, s, channels);
}

void reverse_any(const std::uint8_t* src, std::int64_t count, int channels, std::uint8_t* dst) {
  const auto reverse = rotate::ops_for(cpu::active_level()).reverse;
  if (reverse != nullptr && reverse(src, count, channels, dst)) return;
  switch (channels) {
    case 1: return reverse_pixels<1>(src, count, channels, dst);
    case 3: return reverse_pixels<3>(src, count, channels, dst);
    case 4: return reverse_pixels<4>(src, count, channels, dst);
    default: return reverse_pixels<0>(src, count, channels, dst);
  }
}

}  // namespace

const rotate::Ops& rotate::ops_for(cpu::Level level) {
  static const cpu::LevelTable<Ops> table(nullptr, nullptr, fill_avx2, nullptr, fill_avx512vbmi);
  return table[level];
}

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
      quarter_turn_any({s + (height - 1) * row, channels, -row, channels, d, std::int64_t{height} * channels}, width,
                       height);
      break;
    case 180:
      reverse_any(s, std::int64_t{width} * height, channels, d);
      break;
    case 270:
      // Destination row r is source column width - 1 - r read top down.
      quarter_turn_any({s + std::int64_t{width - 1} * channels, -std::int64_t{channels}, row, channels, d,
                        std::int64_t{height} * channels},
                       width, height);
      break;
  }
  return ZOL_RET_OK;
}

template ZOL_EXPORT ZOL_RET zol_rotate_rgbrgb<unsigned char>(unsigned char*, int, int, int, int, unsigned char*, int&,
                                                             int&);

}  // namespace zol
