#ifndef ZOL_KERNELS_CONVERT_SIMD_H
#define ZOL_KERNELS_CONVERT_SIMD_H

// Vector array conversions, written once over the vector wrappers of
// kernels/simd/ and compiled in each instruction-set file with its flags
// (internal linkage throughout). Elements after the last whole step go to
// the scalar loops, which define every result.

#include <cstdint>

#include "kernels/convert.h"
#include "kernels/simd/v512.h"

namespace zol {
namespace convert {
namespace {

template <class V>
void to_float_simd(const std::uint8_t* src, float* dst, int count, float scale) {
  const typename V::F s = V::setf(scale);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
#pragma GCC unroll 4
    for (int j = 0; j < 16; j += V::kF32) {
      V::storef(dst + i + j, V::mulf(V::cvt_i32_f32(V::load_u8_i32(src + i + j)), s));
    }
  }
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

// max(p, 0) returns its second operand, 0, for NaN; after the min the value
// is inside 0..255 and truncation matches to_byte.
template <class V>
inline typename V::I bytes_of(const float* src, typename V::F s) {
  const typename V::F p = V::mulf(V::loadf(src), s);
  return V::cvtt_f32_i32(V::minf(V::maxf(p, V::zerof()), V::setf(255.0f)));
}

template <class V>
void to_bytes_simd(const float* src, std::uint8_t* dst, int count, float scale) {
  constexpr int n = V::kF32;
  const typename V::F s = V::setf(scale);
  int i = 0;
  for (; i + 4 * n <= count; i += 4 * n) {
    V::store_i32x4_u8(dst + i, bytes_of<V>(src + i, s), bytes_of<V>(src + i + n, s), bytes_of<V>(src + i + 2 * n, s),
                      bytes_of<V>(src + i + 3 * n, s));
  }
  for (; i + n <= count; i += n) V::store_i32_u8(dst + i, bytes_of<V>(src + i, s));
  for (; i < count; ++i) dst[i] = to_byte(src[i] * scale);
}

template <class V>
void fill_simd(Ops* ops) {
  ops->to_float = to_float_simd<V>;
  ops->to_bytes = to_bytes_simd<V>;
}

}  // namespace
}  // namespace convert
}  // namespace zol

#endif
