// AVX2 row kernels of the resize family: eight destination pixels a step,
// gathered with one 32-bit load per pixel.

#include "kernels/resize_simd.h"

namespace zol {
namespace resize {
namespace {

// Loads eight offsets and gathers one 32-bit word at row + offs[k] each (scale 1), so a lane holds
// the four bytes starting at that offset. Callers pass only offsets whose four bytes lie inside
// the source, so no lane reads beyond it.
inline __m256i gather(const std::uint8_t* row, const std::int32_t* offs) {
  const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offs));
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), idx, 1);
}

// Moves byte k of every lane into its low byte, with the rest zeroed; for k = 3 the shift alone
// leaves nothing above it, so no mask is needed.
inline __m256i byte_k(__m256i v, int k) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  switch (k) {
    case 0: return _mm256_and_si256(v, low);
    case 1: return _mm256_and_si256(_mm256_srli_epi32(v, 8), low);
    case 2: return _mm256_and_si256(_mm256_srli_epi32(v, 16), low);
    default: return _mm256_srli_epi32(v, 24);
  }
}

// Same operation order as grey(): three separate products, then (p0 + p1) + p2, with no fused
// multiply-add, and a truncating conversion, so the bytes match the scalar path. With n = 20, two
// vector steps cover 16 pixels and the tail loop does the last 4.
void grey1_avx2(const std::uint8_t* row, const std::int32_t* offs, int n, std::uint8_t* dst) {
  const __m256 w0 = _mm256_set1_ps(0.299f);
  const __m256 w1 = _mm256_set1_ps(0.587f);
  const __m256 w2 = _mm256_set1_ps(0.114f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = gather(row, offs + i);
    const __m256 p0 = _mm256_mul_ps(_mm256_cvtepi32_ps(byte_k(v, 0)), w0);
    const __m256 p1 = _mm256_mul_ps(_mm256_cvtepi32_ps(byte_k(v, 1)), w1);
    const __m256 p2 = _mm256_mul_ps(_mm256_cvtepi32_ps(byte_k(v, 2)), w2);
    const __m256 g = _mm256_add_ps(_mm256_add_ps(p0, p1), p2);
    simd::V256::store_i32_u8(dst + i, _mm256_cvttps_epi32(g));
  }
  for (; i < n; ++i) {
    const std::uint8_t* p = row + offs[i];
    dst[i] = grey(p[0], p[1], p[2]);
  }
}

// Bytes 0 to 2 of each gathered word go to the three outputs; byte 3, which belongs to the next
// pixel, is dropped.
void split3_avx2(const std::uint8_t* row, const std::int32_t* offs, int n, float* out0, float* out1, float* out2) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = gather(row, offs + i);
    _mm256_storeu_ps(out0 + i, _mm256_cvtepi32_ps(byte_k(v, 0)));
    _mm256_storeu_ps(out1 + i, _mm256_cvtepi32_ps(byte_k(v, 1)));
    _mm256_storeu_ps(out2 + i, _mm256_cvtepi32_ps(byte_k(v, 2)));
  }
  for (; i < n; ++i) {
    const std::uint8_t* p = row + offs[i];
    out0[i] = static_cast<float>(p[0]);
    out1[i] = static_cast<float>(p[1]);
    out2[i] = static_cast<float>(p[2]);
  }
}

// Only byte 0 is kept, but four bytes are still read at each offset, which is why the four-byte
// bound applies to one-byte pixels too.
void widen1_avx2(const std::uint8_t* row, const std::int32_t* offs, int n, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(byte_k(gather(row, offs + i), 0)));
  for (; i < n; ++i) out[i] = static_cast<float>(row[offs[i]]);
}

// Eight columns from their left and right samples (one in the low byte of
// each 32-bit lane): fx * (b - a) + a.
inline __m256 lerp8(__m256i a, __m256i b, const float* fx) {
  // The difference is taken in integers before conversion, then multiplied and added separately,
  // as in lerp_h, so results are identical.
  const __m256 diff = _mm256_cvtepi32_ps(_mm256_sub_epi32(b, a));
  return _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(fx), diff), _mm256_cvtepi32_ps(a));
}

// With a plan, each step serves runs g and g + 1, where g = i / 4. i + 8 <= n keeps g + 1 below n
// / 4 runs: with n = 10 there are 2 runs, the step at i = 0 uses both windows, and columns 8 and 9
// go through the tail. The byte shuffle works inside each 128-bit half, so the 32 pick bytes
// starting at 16 * g index the half's own window. A window's 16 bytes may pass the row end, which
// the kRowSlack guarantee of lerp_row covers.
void lerp_row_avx2(const std::uint8_t* row, const LerpColumns& cols, float* out) {
  const int n = cols.count;
  int i = 0;
  if (cols.window != nullptr) {
    // Two runs of four columns a step, each shuffled out of its own 16 bytes.
    for (; i + 8 <= n; i += 8) {
      const int g = i / 4;
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + cols.window[g]));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + cols.window[g + 1]));
      const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
      const __m256i a =
          _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols.pick_left + 16 * g)));
      const __m256i b =
          _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols.pick_right + 16 * g)));
      _mm256_storeu_ps(out + i, lerp8(a, b, cols.fraction + i));
    }
  } else {
    for (; i + 8 <= n; i += 8) {
      const __m256i a = byte_k(gather(row, cols.left + i), 0);
      const __m256i b = byte_k(gather(row, cols.right + i), 0);
      _mm256_storeu_ps(out + i, lerp8(a, b, cols.fraction + i));
    }
  }
  for (; i < n; ++i) out[i] = lerp_h(row[cols.left[i]], row[cols.right[i]], cols.fraction[i]);
}

}  // namespace

// Replaces all five entries of the table it is given.
void fill_avx2(Ops* ops) {
  ops->grey1 = grey1_avx2;
  ops->split3 = split3_avx2;
  ops->widen1 = widen1_avx2;
  ops->lerp_row = lerp_row_avx2;
  ops->blend_rows = blend_rows_simd<simd::V256>;
}

}  // namespace resize
}  // namespace zol
