/*
 * Wraps AVX2 integer and float intrinsics as static members of one type, so that kernels templated
 * on a wrapper can run on 256-bit vectors. The constants give element counts per vector, and every
 * load and store is unaligned. Steps that widen or narrow between byte, 16-bit and 32-bit elements
 * add a cross-lane permute where needed, so elements stay in memory order. The struct exists only
 * when the compiler targets AVX2.
 */
#ifndef ZOL_KERNELS_SIMD_V256_H
#define ZOL_KERNELS_SIMD_V256_H

// The 256-bit vector wrappers (AVX2): the members of V128 (v128.h), with
// the same meaning, twice as wide. Byte shuffles and the 8-into-16 and
// 16-into-32-bit steps work within 128-bit lanes, as the instructions do;
// the wrappers that move data between widths put it back in order.

#include "kernels/simd/v128.h"

namespace zol {
namespace simd {
namespace {

#ifdef __AVX2__
struct V256 {
  using I = __m256i;
  using F = __m256;
  static constexpr int kBytes = 32;
  static constexpr int kI16 = 16;
  static constexpr int kI32 = 8;
  static constexpr int kF32 = 8;

  static I load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static F loadf(const float* p) { return _mm256_loadu_ps(p); }
  static void storef(void* p, F v) { _mm256_storeu_ps(static_cast<float*>(p), v); }

  static I load_u8_u16(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // Packs with unsigned saturation of signed 16-bit values: a negative value becomes 0 and
  // anything above 255 becomes 255. Splitting into the two 128-bit halves first keeps the 16 bytes
  // in order.
  static void store_u16_u8(std::uint8_t* p, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  static I load_u8_i32(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  // Narrows 32 values (a, then b, c, d) to 32 bytes, clamped to 0..255 by signed 16-bit and then
  // unsigned 8-bit saturation. The packs interleave within lanes, leaving dwords a0-3, b0-3, c0-3,
  // d0-3, a4-7, b4-7, c4-7, d4-7; the permute restores a0-7, b0-7, c0-7, d0-7.
  static void store_i32x4_u8(std::uint8_t* p, I a, I b, I c, I d) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    store(p, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  // Keeps the low byte of each of the 8 elements, with no clamping, and writes 8 bytes. The
  // shuffle gathers them into the first dword of each lane, and the permute joins dwords 0 and 4.
  static void store_i32_u8(std::uint8_t* p, I a) {
    const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(a, pick);
    const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(joined));
  }

  static I zero() { return _mm256_setzero_si256(); }
  static I set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static I set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static I set32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static F setf(float v) { return _mm256_set1_ps(v); }
  static F zerof() { return _mm256_setzero_ps(); }

  static I and_(I a, I b) { return _mm256_and_si256(a, b); }
  static I or_(I a, I b) { return _mm256_or_si256(a, b); }
  static I andnot(I a, I b) { return _mm256_andnot_si256(a, b); }

  static I cmpeq8(I a, I b) { return _mm256_cmpeq_epi8(a, b); }
  // Takes a where the mask byte's top bit is set and b elsewhere; the intrinsic takes its operands
  // in the reverse order.
  static I select8(I mask, I a, I b) { return _mm256_blendv_epi8(b, a, mask); }
  // Unpacking stays within 128-bit lanes, so lo8 widens bytes 0-7 and 16-23 and hi8 widens bytes
  // 8-15 and 24-31; packus16(lo8(a), hi8(a)) restores the original order.
  static I lo8(I a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
  static I hi8(I a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
  static I packus16(I l, I h) { return _mm256_packus_epi16(l, h); }
  // Index bytes select within the same 128-bit lane, and a set top bit gives zero. permute32, by
  // contrast, moves 32-bit elements across lanes by the low 3 bits of each index.
  static I shuffle8(I a, I index) { return _mm256_shuffle_epi8(a, index); }
  static I permute32(I a, I index) { return _mm256_permutevar8x32_epi32(a, index); }

  static I add16(I a, I b) { return _mm256_add_epi16(a, b); }
  static I sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
  static I mul16(I a, I b) { return _mm256_mullo_epi16(a, b); }
  static I mulhi_u16(I a, I b) { return _mm256_mulhi_epu16(a, b); }
  static I adds_u16(I a, I b) { return _mm256_adds_epu16(a, b); }
  template <int n>
  static I srli16(I a) {
    return _mm256_srli_epi16(a, n);
  }
  // Widens the 16 unsigned 16-bit elements to 32 bits and adds them to dst[0..15] in order.
  static void add_u16_to(std::uint32_t* dst, I v) {
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v))));
    _mm256_storeu_si256(d + 1,
                        _mm256_add_epi32(_mm256_loadu_si256(d + 1), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1))));
  }
  static void add_pairs_to(std::uint32_t* dst, I p0, I p1, I w0, I w1) {
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    // Lanes hold elements 0-3 and 8-11 (lo), 4-7 and 12-15 (hi).
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(p0, p1), _mm256_unpacklo_epi16(w0, w1));
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(p0, p1), _mm256_unpackhi_epi16(w0, w1));
    // Selector 0x20 joins the two low lanes (elements 0-7) and 0x31 the two high lanes (8-15). As
    // a result, dst[i] gains p0[i]*w0[i] + p1[i]*w1[i], computed as signed 16-bit products.
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), _mm256_permute2x128_si256(lo, hi, 0x20)));
    _mm256_storeu_si256(d + 1, _mm256_add_epi32(_mm256_loadu_si256(d + 1), _mm256_permute2x128_si256(lo, hi, 0x31)));
  }

  static I add32(I a, I b) { return _mm256_add_epi32(a, b); }
  static I sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I mul32(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static I max32(I a, I b) { return _mm256_max_epi32(a, b); }
  template <int n>
  static I srli32(I a) {
    return _mm256_srli_epi32(a, n);
  }
  template <int n>
  static I slli32(I a) {
    return _mm256_slli_epi32(a, n);
  }
  template <int n>
  static I srai32(I a) {
    return _mm256_srai_epi32(a, n);
  }

  static F addf(F a, F b) { return _mm256_add_ps(a, b); }
  static F subf(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mulf(F a, F b) { return _mm256_mul_ps(a, b); }
  static F maxf(F a, F b) { return _mm256_max_ps(a, b); }
  static F minf(F a, F b) { return _mm256_min_ps(a, b); }
  static F cvt_i32_f32(I a) { return _mm256_cvtepi32_ps(a); }
  static I cvtt_f32_i32(F a) { return _mm256_cvttps_epi32(a); }
};
#endif

}  // namespace
}  // namespace simd
}  // namespace zol

#endif
