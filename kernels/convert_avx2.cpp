// AVX2 array conversions.

#include <immintrin.h>

#include "kernels/convert.h"

namespace zol {
namespace convert {
namespace {

void to_float_avx2(const std::uint8_t* src, float* dst, int count, float scale) {
  const __m256 s = _mm256_set1_ps(scale);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)), s));
    _mm256_storeu_ps(dst + i + 8,
                     _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(v, 8))), s));
  }
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

// max(p, 0) returns its second operand, 0, for NaN; after the min the value
// is inside 0..255 and truncation matches to_byte.
inline __m256i bytes8(const float* src, __m256 s) {
  const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(src), s);
  const __m256 c = _mm256_min_ps(_mm256_max_ps(p, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(c);
}

void to_bytes_avx2(const float* src, std::uint8_t* dst, int count, float scale) {
  const __m256 s = _mm256_set1_ps(scale);
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = _mm256_packs_epi32(bytes8(src + i, s), bytes8(src + i + 8, s));
    const __m256i b = _mm256_packs_epi32(bytes8(src + i + 16, s), bytes8(src + i + 24, s));
    const __m256i bytes = _mm256_packus_epi16(a, b);
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), ordered);
  }
  for (; i < count; ++i) dst[i] = to_byte(src[i] * scale);
}

}  // namespace

void fill_avx2(Ops* ops) {
  ops->to_float = to_float_avx2;
  ops->to_bytes = to_bytes_avx2;
}

}  // namespace convert
}  // namespace zol
