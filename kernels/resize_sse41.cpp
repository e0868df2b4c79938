// SSE4.1 row kernels of the resize family. Without a gather instruction the
// table-driven loads stay scalar; the vertical bilinear step vectorises.

#include <smmintrin.h>

#include "kernels/resize.h"

namespace zol {
namespace resize {
namespace {

inline __m128i blend4(const float* upper, const float* lower, __m128 fy) {
  const __m128 u = _mm_loadu_ps(upper);
  const __m128 l = _mm_loadu_ps(lower);
  return _mm_cvttps_epi32(_mm_add_ps(u, _mm_mul_ps(fy, _mm_sub_ps(l, u))));
}

void blend_rows_sse41(const float* upper, const float* lower, float fy, int n, std::uint8_t* dst) {
  const __m128 f = _mm_set1_ps(fy);
  int i = 0;
  // Values are within 0..255, so the saturating packs keep them as they are.
  for (; i + 16 <= n; i += 16) {
    const __m128i a = blend4(upper + i, lower + i, f);
    const __m128i b = blend4(upper + i + 4, lower + i + 4, f);
    const __m128i c = blend4(upper + i + 8, lower + i + 8, f);
    const __m128i d = blend4(upper + i + 12, lower + i + 12, f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  for (; i < n; ++i) dst[i] = lerp_v(upper[i], lower[i], fy);
}

}  // namespace

void fill_sse41(Ops* ops) { ops->blend_rows = blend_rows_sse41; }

}  // namespace resize
}  // namespace zol
