#ifndef ZOL_KERNELS_SIMD_V128_H
#define ZOL_KERNELS_SIMD_V128_H

// The 128-bit vector wrappers (SSE4.1) that the kernels' vector code is
// written over once, as templates: V128 here, V256 (AVX2) in v256.h and
// V512 (AVX-512 F/BW/VL/DQ) in v512.h offer the same members, so one
// template serves every width. Each wrapper is a thin name for one
// intrinsic or a short fixed sequence, and is defined only when the
// including file's flags allow it.
//
// Everything is in an unnamed namespace: each instruction-set file keeps
// its own copy compiled with its own flags, so a copy built with wider
// instructions can never be picked by the linker for a narrower level.
//
// Lanes: kBytes bytes, kI16 16-bit, kI32 32-bit or kF32 float lanes.

#include <immintrin.h>

#include <cstdint>

namespace zol {
namespace simd {
namespace {

#ifdef __SSE4_1__
struct V128 {
  using I = __m128i;
  using F = __m128;
  static constexpr int kBytes = 16;
  static constexpr int kI16 = 8;
  static constexpr int kI32 = 4;
  static constexpr int kF32 = 4;

  // Whole vectors.
  static I load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static F loadf(const float* p) { return _mm_loadu_ps(p); }
  static void storef(void* p, F v) { _mm_storeu_ps(static_cast<float*>(p), v); }

  // kI16 bytes to 16-bit lanes and back (unsigned saturation; lanes are
  // read as signed, so they must lie in 0..32767).
  static I load_u8_u16(const std::uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  static void store_u16_u8(std::uint8_t* p, I v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
  }
  // kI32 bytes to 32-bit lanes.
  static I load_u8_i32(const std::uint8_t* p) {
    std::int32_t word;
    __builtin_memcpy(&word, p, sizeof word);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
  }
  // Four vectors of 32-bit lanes, each 0..255, as 4 x kI32 bytes in order.
  static void store_i32x4_u8(std::uint8_t* p, I a, I b, I c, I d) {
    store(p, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  // One vector of 32-bit lanes, each 0..255, as kI32 bytes.
  static void store_i32_u8(std::uint8_t* p, I a) {
    const std::int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(a, a), a));
    __builtin_memcpy(p, &word, sizeof word);
  }

  static I zero() { return _mm_setzero_si128(); }
  static I set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static I set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static I set32(std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static F setf(float v) { return _mm_set1_ps(v); }
  static F zerof() { return _mm_setzero_ps(); }

  static I and_(I a, I b) { return _mm_and_si128(a, b); }
  static I or_(I a, I b) { return _mm_or_si128(a, b); }
  static I andnot(I a, I b) { return _mm_andnot_si128(a, b); }

  // Bytes.
  static I cmpeq8(I a, I b) { return _mm_cmpeq_epi8(a, b); }
  // Per byte: a where mask's byte has its top bit set, else b.
  static I select8(I mask, I a, I b) { return _mm_blendv_epi8(b, a, mask); }
  // Low / high 8 bytes of each 128-bit lane as 16-bit lanes, and back.
  static I lo8(I a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
  static I hi8(I a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
  static I packus16(I l, I h) { return _mm_packus_epi16(l, h); }
  // Byte shuffle within each 128-bit lane; 32-bit permute across lanes
  // (one lane: nothing to move).
  static I shuffle8(I a, I index) { return _mm_shuffle_epi8(a, index); }
  static I permute32(I a, I) { return a; }

  // 16-bit lanes.
  static I add16(I a, I b) { return _mm_add_epi16(a, b); }
  static I sub16(I a, I b) { return _mm_sub_epi16(a, b); }
  static I mul16(I a, I b) { return _mm_mullo_epi16(a, b); }
  static I mulhi_u16(I a, I b) { return _mm_mulhi_epu16(a, b); }
  static I adds_u16(I a, I b) { return _mm_adds_epu16(a, b); }
  template <int n>
  static I srli16(I a) {
    return _mm_srli_epi16(a, n);
  }
  // Adds the lanes, widened to 32 bits, to dst[0 .. kI16).
  static void add_u16_to(std::uint32_t* dst, I v) {
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), _mm_cvtepu16_epi32(v)));
    _mm_storeu_si128(d + 1, _mm_add_epi32(_mm_loadu_si128(d + 1), _mm_cvtepu16_epi32(_mm_srli_si128(v, 8))));
  }
  // Adds p0 * w0 + p1 * w1 (32-bit sums of 16-bit lanes) to dst[0 .. kI16).
  static void add_pairs_to(std::uint32_t* dst, I p0, I p1, I w0, I w1) {
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(p0, p1), _mm_unpacklo_epi16(w0, w1));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(p0, p1), _mm_unpackhi_epi16(w0, w1));
    _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), lo));
    _mm_storeu_si128(d + 1, _mm_add_epi32(_mm_loadu_si128(d + 1), hi));
  }

  // 32-bit lanes.
  static I add32(I a, I b) { return _mm_add_epi32(a, b); }
  static I sub32(I a, I b) { return _mm_sub_epi32(a, b); }
  static I mul32(I a, I b) { return _mm_mullo_epi32(a, b); }
  static I max32(I a, I b) { return _mm_max_epi32(a, b); }
  template <int n>
  static I srli32(I a) {
    return _mm_srli_epi32(a, n);
  }
  template <int n>
  static I slli32(I a) {
    return _mm_slli_epi32(a, n);
  }
  template <int n>
  static I srai32(I a) {
    return _mm_srai_epi32(a, n);
  }

  // Floats.
  static F addf(F a, F b) { return _mm_add_ps(a, b); }
  static F subf(F a, F b) { return _mm_sub_ps(a, b); }
  static F mulf(F a, F b) { return _mm_mul_ps(a, b); }
  // max(a, b) / min(a, b) return b when either is NaN.
  static F maxf(F a, F b) { return _mm_max_ps(a, b); }
  static F minf(F a, F b) { return _mm_min_ps(a, b); }
  static F cvt_i32_f32(I a) { return _mm_cvtepi32_ps(a); }
  static I cvtt_f32_i32(F a) { return _mm_cvttps_epi32(a); }
};
#endif

}  // namespace
}  // namespace simd
}  // namespace zol

#endif
