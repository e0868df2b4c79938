// AVX-512 array conversions.

// GCC 12 flags the deliberately undefined pass-through operands inside its
// own AVX-512 intrinsics as maybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "kernels/convert.h"

namespace zol {
namespace convert {
namespace {

void to_float_avx512(const std::uint8_t* src, float* dst, int count, float scale) {
  const __m512 s = _mm512_set1_ps(scale);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm512_storeu_ps(dst + i, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(v)), s));
  }
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

void to_bytes_avx512(const float* src, std::uint8_t* dst, int count, float scale) {
  const __m512 s = _mm512_set1_ps(scale);
  const __m512 zero = _mm512_setzero_ps();
  const __m512 top = _mm512_set1_ps(255.0f);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // max(p, 0) returns its second operand, 0, for NaN.
    const __m512 p = _mm512_mul_ps(_mm512_loadu_ps(src + i), s);
    const __m512 c = _mm512_min_ps(_mm512_max_ps(p, zero), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(c)));
  }
  for (; i < count; ++i) dst[i] = to_byte(src[i] * scale);
}

}  // namespace

void fill_avx512(Ops* ops) {
  ops->to_float = to_float_avx512;
  ops->to_bytes = to_bytes_avx512;
}

}  // namespace convert
}  // namespace zol
