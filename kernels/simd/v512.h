/*
 * Gives the 256-bit wrapper's static interface for 512-bit vectors, present only when the compiler
 * targets AVX-512 BW. Byte comparisons and selects convert between mask registers and vectors of
 * 0x00/0xFF bytes. Narrowing stores use down-converting moves instead of packs, so they need no
 * reordering step. Widening unpacks, packs and byte shuffles still work within each of the four
 * 128-bit lanes.
 */
#ifndef ZOL_KERNELS_SIMD_V512_H
#define ZOL_KERNELS_SIMD_V512_H

// The 512-bit vector wrappers (AVX-512 F, BW, VL and DQ): the members of
// V128 (v128.h), with the same meaning, four times as wide. Comparisons
// give byte masks in vectors, like the narrower ones, and narrowing uses
// the down-converting moves.

#include "kernels/simd/v256.h"

namespace zol {
namespace simd {
namespace {

#ifdef __AVX512BW__
struct V512 {
  using I = __m512i;
  using F = __m512;
  static constexpr int kBytes = 64;
  static constexpr int kI16 = 32;
  static constexpr int kI32 = 16;
  static constexpr int kF32 = 16;

  static I load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint8_t* p, I v) { _mm512_storeu_si512(p, v); }
  static F loadf(const float* p) { return _mm512_loadu_ps(p); }
  static void storef(void* p, F v) { _mm512_storeu_ps(p, v); }

  static I load_u8_u16(const std::uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  // Treats each element as unsigned 16-bit and clamps values above 255 to 255, writing 32 bytes.
  static void store_u16_u8(std::uint8_t* p, I v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtusepi16_epi8(v));
  }
  static I load_u8_i32(const std::uint8_t* p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // Each store keeps the low byte of every 32-bit element, with no clamping, 16 bytes per input: a
  // goes to p[0..15], b to p[16..31], then c and d.
  static void store_i32x4_u8(std::uint8_t* p, I a, I b, I c, I d) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm512_cvtepi32_epi8(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_cvtepi32_epi8(c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48), _mm512_cvtepi32_epi8(d));
  }
  static void store_i32_u8(std::uint8_t* p, I a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(a)); }

  static I zero() { return _mm512_setzero_si512(); }
  static I set8(int v) { return _mm512_set1_epi8(static_cast<char>(v)); }
  static I set16(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static I set32(std::uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
  static F setf(float v) { return _mm512_set1_ps(v); }
  static F zerof() { return _mm512_setzero_ps(); }

  static I and_(I a, I b) { return _mm512_and_si512(a, b); }
  static I or_(I a, I b) { return _mm512_or_si512(a, b); }
  static I andnot(I a, I b) { return _mm512_andnot_si512(a, b); }

  // The compare yields a 64-bit mask register; movm expands each bit to a 0xFF or 0x00 byte,
  // giving the same vector form as the narrower wrappers.
  static I cmpeq8(I a, I b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
  // Turns the top bit of each mask byte back into a mask bit, then takes a where it is set and b
  // elsewhere.
  static I select8(I mask, I a, I b) { return _mm512_mask_blend_epi8(_mm512_movepi8_mask(mask), b, a); }
  static I lo8(I a) { return _mm512_unpacklo_epi8(a, _mm512_setzero_si512()); }
  static I hi8(I a) { return _mm512_unpackhi_epi8(a, _mm512_setzero_si512()); }
  static I packus16(I l, I h) { return _mm512_packus_epi16(l, h); }
  static I shuffle8(I a, I index) { return _mm512_shuffle_epi8(a, index); }
  // Works across the full width: the low 4 bits of each index pick one of the 16 elements, and the
  // intrinsic takes the index first.
  static I permute32(I a, I index) { return _mm512_permutexvar_epi32(index, a); }

  static I add16(I a, I b) { return _mm512_add_epi16(a, b); }
  static I sub16(I a, I b) { return _mm512_sub_epi16(a, b); }
  static I mul16(I a, I b) { return _mm512_mullo_epi16(a, b); }
  static I mulhi_u16(I a, I b) { return _mm512_mulhi_epu16(a, b); }
  static I adds_u16(I a, I b) { return _mm512_adds_epu16(a, b); }
  template <int n>
  static I srli16(I a) {
    return _mm512_srli_epi16(a, n);
  }
  // The lower 16 widened elements are added to dst[0..15] and the upper 16 to dst[16..31].
  static void add_u16_to(std::uint32_t* dst, I v) {
    _mm512_storeu_si512(dst, _mm512_add_epi32(_mm512_loadu_si512(dst), _mm512_cvtepu16_epi32(_mm512_castsi512_si256(v))));
    _mm512_storeu_si512(dst + 16, _mm512_add_epi32(_mm512_loadu_si512(dst + 16),
                                                   _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1))));
  }
  static void add_pairs_to(std::uint32_t* dst, I p0, I p1, I w0, I w1) {
    // Lanes hold elements 0-3, 8-11, 16-19, 24-27 (lo) and 4-7, ... (hi).
    const __m512i lo = _mm512_madd_epi16(_mm512_unpacklo_epi16(p0, p1), _mm512_unpacklo_epi16(w0, w1));
    const __m512i hi = _mm512_madd_epi16(_mm512_unpackhi_epi16(p0, p1), _mm512_unpackhi_epi16(w0, w1));
    // Indices 0-7 take 64-bit pieces of lo and indices 8-15 take pieces of hi, two pieces per
    // 128-bit lane. first collects lo lane 0, hi lane 0, lo lane 1 and hi lane 1, which is
    // elements 0-15 in order; second does the same with lanes 2 and 3 for elements 16-31.
    const __m512i first = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), hi);
    const __m512i second = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), hi);
    _mm512_storeu_si512(dst, _mm512_add_epi32(_mm512_loadu_si512(dst), first));
    _mm512_storeu_si512(dst + 16, _mm512_add_epi32(_mm512_loadu_si512(dst + 16), second));
  }

  static I add32(I a, I b) { return _mm512_add_epi32(a, b); }
  static I sub32(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I mul32(I a, I b) { return _mm512_mullo_epi32(a, b); }
  static I max32(I a, I b) { return _mm512_max_epi32(a, b); }
  template <int n>
  static I srli32(I a) {
    return _mm512_srli_epi32(a, n);
  }
  template <int n>
  static I slli32(I a) {
    return _mm512_slli_epi32(a, n);
  }
  template <int n>
  static I srai32(I a) {
    return _mm512_srai_epi32(a, n);
  }

  static F addf(F a, F b) { return _mm512_add_ps(a, b); }
  static F subf(F a, F b) { return _mm512_sub_ps(a, b); }
  static F mulf(F a, F b) { return _mm512_mul_ps(a, b); }
  static F maxf(F a, F b) { return _mm512_max_ps(a, b); }
  static F minf(F a, F b) { return _mm512_min_ps(a, b); }
  static F cvt_i32_f32(I a) { return _mm512_cvtepi32_ps(a); }
  static I cvtt_f32_i32(F a) { return _mm512_cvttps_epi32(a); }
};
#endif

}  // namespace
}  // namespace simd
}  // namespace zol

#endif
