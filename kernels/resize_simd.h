#ifndef ZOL_KERNELS_RESIZE_SIMD_H
#define ZOL_KERNELS_RESIZE_SIMD_H

// The resize row kernels that need no gathers, written once over the
// vector wrappers of kernels/simd/ and compiled in each instruction-set
// file with its flags (internal linkage throughout). The gathering kernels
// stay in resize_avx2.cpp and resize_avx512.cpp.

#include <cstdint>

#include "kernels/resize.h"
#include "kernels/simd/v512.h"

namespace zol {
namespace resize {
namespace {

template <class V>
inline typename V::I blend(const float* upper, const float* lower, typename V::F fy) {
  const typename V::F u = V::loadf(upper);
  const typename V::F l = V::loadf(lower);
  return V::cvtt_f32_i32(V::addf(u, V::mulf(fy, V::subf(l, u))));
}

// The vertical bilinear step. Values are within 0..255, so narrowing keeps
// them as they are.
template <class V>
void blend_rows_simd(const float* upper, const float* lower, float fy, int n, std::uint8_t* dst) {
  constexpr int k = V::kF32;
  const typename V::F f = V::setf(fy);
  int i = 0;
  for (; i + 4 * k <= n; i += 4 * k) {
    V::store_i32x4_u8(dst + i, blend<V>(upper + i, lower + i, f), blend<V>(upper + i + k, lower + i + k, f),
                      blend<V>(upper + i + 2 * k, lower + i + 2 * k, f),
                      blend<V>(upper + i + 3 * k, lower + i + 3 * k, f));
  }
  for (; i + k <= n; i += k) V::store_i32_u8(dst + i, blend<V>(upper + i, lower + i, f));
  for (; i < n; ++i) dst[i] = lerp_v(upper[i], lower[i], fy);
}

}  // namespace
}  // namespace resize
}  // namespace zol

#endif
