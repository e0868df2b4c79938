// SSE4.1 array conversions.

#include <smmintrin.h>

#include "kernels/convert.h"

namespace zol {
namespace convert {
namespace {

void to_float_sse41(const std::uint8_t* src, float* dst, int count, float scale) {
  const __m128 s = _mm_set1_ps(scale);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(v)), s));
    _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4))), s));
    _mm_storeu_ps(dst + i + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8))), s));
    _mm_storeu_ps(dst + i + 12, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12))), s));
  }
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

// max(p, 0) returns its second operand, 0, for NaN; after the min the value
// is inside 0..255 and truncation matches to_byte.
inline __m128i bytes4(const float* src, __m128 s) {
  const __m128 p = _mm_mul_ps(_mm_loadu_ps(src), s);
  const __m128 c = _mm_min_ps(_mm_max_ps(p, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_cvttps_epi32(c);
}

void to_bytes_sse41(const float* src, std::uint8_t* dst, int count, float scale) {
  const __m128 s = _mm_set1_ps(scale);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_packs_epi32(bytes4(src + i, s), bytes4(src + i + 4, s));
    const __m128i b = _mm_packs_epi32(bytes4(src + i + 8, s), bytes4(src + i + 12, s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
  }
  for (; i < count; ++i) dst[i] = to_byte(src[i] * scale);
}

}  // namespace

void fill_sse41(Ops* ops) {
  ops->to_float = to_float_sse41;
  ops->to_bytes = to_bytes_sse41;
}

}  // namespace convert
}  // namespace zol
