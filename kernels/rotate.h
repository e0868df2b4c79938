#ifndef ZOL_KERNELS_ROTATE_H
#define ZOL_KERNELS_ROTATE_H

// Quarter-turn block kernels behind zol_rotate_rgbrgb.

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {
namespace rotate {

// A quarter turn of `rows` x `cols` destination pixels of `channels` bytes:
// destination row r, column k takes the source pixel at
// first + r * step_r + k * step_k, where step_r is +channels or -channels.
// Destination rows are dst_row bytes apart.
struct Turn {
  const std::uint8_t* first;
  std::int64_t step_r;
  std::int64_t step_k;
  int channels;
  std::uint8_t* dst;
  std::int64_t dst_row;
};

// Turns the rows [0, rows) x columns [0, cols) with vector blocks of 8 x 8
// pixels. Returns false, having done nothing, for channel counts it does
// not handle. rows and cols are multiples of 8.
bool turn_blocks_avx2(const Turn& t, int rows, int cols);

// The same with vector blocks of 16 x 16 pixels; rows and cols are
// multiples of 16. Needs AVX512-VBMI (cpu::has_avx512vbmi()).
bool turn_blocks_avx512(const Turn& t, int rows, int cols);

// Half turn: destination pixel n = source pixel count - 1 - n. Returns
// false, having done nothing, for channel counts it does not handle.
bool reverse_avx2(const std::uint8_t* src, std::int64_t count, int channels, std::uint8_t* dst);

}  // namespace rotate
}  // namespace zol

#endif
