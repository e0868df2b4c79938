#ifndef ZOL_COMPOSE_ROWS_SIMD_H
#define ZOL_COMPOSE_ROWS_SIMD_H

// Vector rows of the compositor, written once over small traits types and
// compiled in each instruction-set file with that file's flags (only the
// traits those flags allow are defined). Everything has internal linkage,
// so the per-level copies never meet at link time.
//
// Bytes are worked in 16-bit lanes, where every intermediate of the
// scalar rows fits: a blend sum is at most 255 * 255 + 127 and a bilinear
// sum at most 256 * 255 + 128. Division by 255 is the exact
// (x * 0x8081) >> 23 of every 16-bit x. Float rows add in the scalar
// order, lane by lane. Rows are worked in whole runs of pixels; the pixels
// after the last whole run go to the scalar rows, so every byte is the
// scalar byte.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "compose/rows.h"

namespace zol {
namespace compose {
namespace {

// 8 bytes in 16-bit lanes.
struct W128 {
  using V = __m128i;
  using F = __m128;
  static constexpr int kBytes = 8;
  static constexpr int kF32 = 4;
  static V load(const std::uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  static void store(std::uint8_t* p, V v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }
  static V set(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V mul(V a, V b) { return _mm_mullo_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm_mulhi_epu16(a, b); }
  template <int n>
  static V shr(V a) {
    return _mm_srli_epi16(a, n);
  }
  // Adds the lanes, widened to 32 bits, to dst[0 .. kBytes).
  static void add_to(std::uint32_t* dst, V v) {
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), _mm_cvtepu16_epi32(v)));
    _mm_storeu_si128(d + 1, _mm_add_epi32(_mm_loadu_si128(d + 1), _mm_cvtepu16_epi32(_mm_srli_si128(v, 8))));
  }
  // Adds p0 * w0 + p1 * w1 (32-bit sums of 16-bit lanes) to dst[0 .. kBytes).
  static void add_pairs(std::uint32_t* dst, V p0, V p1, V w0, V w1) {
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(p0, p1), _mm_unpacklo_epi16(w0, w1));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(p0, p1), _mm_unpackhi_epi16(w0, w1));
    _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), lo));
    _mm_storeu_si128(d + 1, _mm_add_epi32(_mm_loadu_si128(d + 1), hi));
  }
  static F loadf(const float* p) { return _mm_loadu_ps(p); }
  static F setf(float v) { return _mm_set1_ps(v); }
  static F mulf(F a, F b) { return _mm_mul_ps(a, b); }
  static F addf(F a, F b) { return _mm_add_ps(a, b); }
  static void storef(float* p, F v) { _mm_storeu_ps(p, v); }
};

#ifdef __AVX2__
// 16 bytes in 16-bit lanes.
struct W256 {
  using V = __m256i;
  using F = __m256;
  static constexpr int kBytes = 16;
  static constexpr int kF32 = 8;
  static V load(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void store(std::uint8_t* p, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  static V set(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  template <int n>
  static V shr(V a) {
    return _mm256_srli_epi16(a, n);
  }
  static void add_to(std::uint32_t* dst, V v) {
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v))));
    _mm256_storeu_si256(d + 1,
                        _mm256_add_epi32(_mm256_loadu_si256(d + 1), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1))));
  }
  static void add_pairs(std::uint32_t* dst, V p0, V p1, V w0, V w1) {
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    // Lanes hold elements 0-3 and 8-11 (lo), 4-7 and 12-15 (hi).
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(p0, p1), _mm256_unpacklo_epi16(w0, w1));
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(p0, p1), _mm256_unpackhi_epi16(w0, w1));
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), _mm256_permute2x128_si256(lo, hi, 0x20)));
    _mm256_storeu_si256(d + 1, _mm256_add_epi32(_mm256_loadu_si256(d + 1), _mm256_permute2x128_si256(lo, hi, 0x31)));
  }
  static F loadf(const float* p) { return _mm256_loadu_ps(p); }
  static F setf(float v) { return _mm256_set1_ps(v); }
  static F mulf(F a, F b) { return _mm256_mul_ps(a, b); }
  static F addf(F a, F b) { return _mm256_add_ps(a, b); }
  static void storef(float* p, F v) { _mm256_storeu_ps(p, v); }
};
#endif

#ifdef __AVX512BW__
// 32 bytes in 16-bit lanes.
struct W512 {
  using V = __m512i;
  using F = __m512;
  static constexpr int kBytes = 32;
  static constexpr int kF32 = 16;
  static V load(const std::uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  static void store(std::uint8_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi16_epi8(v));
  }
  static V set(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static V add(V a, V b) { return _mm512_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm512_sub_epi16(a, b); }
  static V mul(V a, V b) { return _mm512_mullo_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm512_mulhi_epu16(a, b); }
  template <int n>
  static V shr(V a) {
    return _mm512_srli_epi16(a, n);
  }
  static void add_to(std::uint32_t* dst, V v) {
    _mm512_storeu_si512(dst, _mm512_add_epi32(_mm512_loadu_si512(dst), _mm512_cvtepu16_epi32(_mm512_castsi512_si256(v))));
    _mm512_storeu_si512(dst + 16, _mm512_add_epi32(_mm512_loadu_si512(dst + 16),
                                                   _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1))));
  }
  static void add_pairs(std::uint32_t* dst, V p0, V p1, V w0, V w1) {
    // Lanes hold elements 0-3, 8-11, 16-19, 24-27 (lo) and 4-7, ... (hi).
    const __m512i lo = _mm512_madd_epi16(_mm512_unpacklo_epi16(p0, p1), _mm512_unpacklo_epi16(w0, w1));
    const __m512i hi = _mm512_madd_epi16(_mm512_unpackhi_epi16(p0, p1), _mm512_unpackhi_epi16(w0, w1));
    const __m512i first = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), hi);
    const __m512i second = _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), hi);
    _mm512_storeu_si512(dst, _mm512_add_epi32(_mm512_loadu_si512(dst), first));
    _mm512_storeu_si512(dst + 16, _mm512_add_epi32(_mm512_loadu_si512(dst + 16), second));
  }
  static F loadf(const float* p) { return _mm512_loadu_ps(p); }
  static F setf(float v) { return _mm512_set1_ps(v); }
  static F mulf(F a, F b) { return _mm512_mul_ps(a, b); }
  static F addf(F a, F b) { return _mm512_add_ps(a, b); }
  static void storef(float* p, F v) { _mm512_storeu_ps(p, v); }
};
#endif

// Pixels a run holds, and runs per block of scratch on the stack.
constexpr int kRun = 32;
constexpr int kBlockPixels = 2 * kRun;

// Per-pixel bytes repeated for each channel byte: 16 pixels into 48 (3
// channels) or 64 (4 channels) bytes; `fourth` is ORed into every fourth
// byte of a 4-channel pixel.
inline void spread16(const std::uint8_t* src, int channels, __m128i fourth, std::uint8_t* dst) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  __m128i* d = reinterpret_cast<__m128i*>(dst);
  if (channels == 3) {
    _mm_storeu_si128(d, _mm_shuffle_epi8(v, _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5)));
    _mm_storeu_si128(d + 1, _mm_shuffle_epi8(v, _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10)));
    _mm_storeu_si128(d + 2,
                     _mm_shuffle_epi8(v, _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)));
  } else {
    for (int q = 0; q < 4; ++q) {
      const char b = static_cast<char>(4 * q);
      const __m128i index = _mm_setr_epi8(b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 2, b + 2, b + 2, b + 2,
                                          b + 3, b + 3, b + 3, b + 3);
      _mm_storeu_si128(d + q, _mm_or_si128(_mm_shuffle_epi8(v, index), fourth));
    }
  }
}

// What a run of mask bytes (a multiple of 16) holds: 0 only background,
// 1 only person (255), 2 anything else.
inline int run_kind(const std::uint8_t* mask, int count) {
  __m128i any = _mm_setzero_si128();
  __m128i all = _mm_set1_epi8(-1);
  for (int i = 0; i < count; i += 16) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    any = _mm_or_si128(any, m);
    all = _mm_and_si128(all, m);
  }
  if (_mm_testz_si128(any, any)) return 0;
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) == 0xFFFF) return 1;
  return 2;
}

template <typename W>
void accumulate_simd(const std::uint8_t* frame, const std::uint8_t* mask, int width, int channels,
                     std::uint32_t* num, std::uint32_t* den) {
  alignas(64) std::uint8_t weight[kBlockPixels];
  alignas(64) std::uint8_t spread[kBlockPixels * 4];
  const int whole = width / kRun * kRun;
  const typename W::V v255 = W::set(255);
  for (int x0 = 0; x0 < whole; x0 += kBlockPixels) {
    const int n = whole - x0 < kBlockPixels ? whole - x0 : kBlockPixels;
    // background_weight of each mask byte, into den and `weight`.
    for (int i = 0; i < n; i += W::kBytes) {
      const typename W::V d = W::sub(v255, W::load(mask + x0 + i));
      const typename W::V w = W::template shr<8>(W::mul(d, d));
      W::add_to(den + x0 + i, w);
      W::store(weight + i, w);
    }
    // Inside the person nothing counts.
    if (run_kind(weight, n) == 0) continue;
    for (int i = 0; i < n; i += 16) spread16(weight + i, channels, _mm_setzero_si128(), spread + i * channels);
    const std::uint8_t* f = frame + x0 * channels;
    std::uint32_t* sums = num + x0 * channels;
    for (int e = 0; e < n * channels; e += W::kBytes) {
      W::add_to(sums + e, W::mul(W::load(f + e), W::load(spread + e)));
    }
  }
  if (whole < width) {
    accumulate_scalar(frame + whole * channels, mask + whole, width - whole, channels, num + whole * channels,
                      den + whole);
  }
}

// Whole vectors of bytes, worked as two halves of 16-bit lanes split and
// joined within each 128-bit lane (so the joined bytes keep their order).
struct B128 {
  using V = __m128i;
  static constexpr int kBytes = 16;
  static V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static V set32(unsigned v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static V zero() { return _mm_setzero_si128(); }
  static V lo(V a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
  static V hi(V a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
  static V join(V l, V h) { return _mm_packus_epi16(l, h); }
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V mul(V a, V b) { return _mm_mullo_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V shr7(V a) { return _mm_srli_epi16(a, 7); }
  static V shr8(V a) { return _mm_srli_epi16(a, 8); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V permute32(V a, V) { return a; }  // one lane: nothing to move
  static V shuffle(V a, V index) { return _mm_shuffle_epi8(a, index); }
};

#ifdef __AVX2__
struct B256 {
  using V = __m256i;
  static constexpr int kBytes = 32;
  static V load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static V set32(unsigned v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static V zero() { return _mm256_setzero_si256(); }
  static V lo(V a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
  static V hi(V a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
  static V join(V l, V h) { return _mm256_packus_epi16(l, h); }
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  static V shr7(V a) { return _mm256_srli_epi16(a, 7); }
  static V shr8(V a) { return _mm256_srli_epi16(a, 8); }
  static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static V permute32(V a, V index) { return _mm256_permutevar8x32_epi32(a, index); }
  static V shuffle(V a, V index) { return _mm256_shuffle_epi8(a, index); }
};
#endif

#ifdef __AVX512BW__
struct B512 {
  using V = __m512i;
  static constexpr int kBytes = 64;
  static V load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  static V set16(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static V set32(unsigned v) { return _mm512_set1_epi32(static_cast<int>(v)); }
  static V zero() { return _mm512_setzero_si512(); }
  static V lo(V a) { return _mm512_unpacklo_epi8(a, _mm512_setzero_si512()); }
  static V hi(V a) { return _mm512_unpackhi_epi8(a, _mm512_setzero_si512()); }
  static V join(V l, V h) { return _mm512_packus_epi16(l, h); }
  static V add(V a, V b) { return _mm512_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm512_sub_epi16(a, b); }
  static V mul(V a, V b) { return _mm512_mullo_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm512_mulhi_epu16(a, b); }
  static V shr7(V a) { return _mm512_srli_epi16(a, 7); }
  static V shr8(V a) { return _mm512_srli_epi16(a, 8); }
  static V or_(V a, V b) { return _mm512_or_si512(a, b); }
  static V and_(V a, V b) { return _mm512_and_si512(a, b); }
  static V andnot(V a, V b) { return _mm512_andnot_si512(a, b); }
  static V permute32(V a, V index) { return _mm512_permutexvar_epi32(index, a); }
  static V shuffle(V a, V index) { return _mm512_shuffle_epi8(a, index); }
};
#endif

// Two rows in one pass: the products of both rows are added in pairs
// (16-bit multiply-add into 32 bits), halving the work on the sums.
template <typename W>
void accumulate2_simd(const std::uint8_t* frame0, const std::uint8_t* mask0, const std::uint8_t* frame1,
                      const std::uint8_t* mask1, int width, int channels, std::uint32_t* num, std::uint32_t* den) {
  alignas(64) std::uint8_t weight[2][kBlockPixels];
  alignas(64) std::uint8_t spread[2][kBlockPixels * 4];
  const int whole = width / kRun * kRun;
  const typename W::V v255 = W::set(255);
  for (int x0 = 0; x0 < whole; x0 += kBlockPixels) {
    const int n = whole - x0 < kBlockPixels ? whole - x0 : kBlockPixels;
    for (int i = 0; i < n; i += W::kBytes) {
      const typename W::V d0 = W::sub(v255, W::load(mask0 + x0 + i));
      const typename W::V d1 = W::sub(v255, W::load(mask1 + x0 + i));
      const typename W::V w0 = W::template shr<8>(W::mul(d0, d0));
      const typename W::V w1 = W::template shr<8>(W::mul(d1, d1));
      W::add_to(den + x0 + i, W::add(w0, w1));
      W::store(weight[0] + i, w0);
      W::store(weight[1] + i, w1);
    }
    if (run_kind(weight[0], n) == 0 && run_kind(weight[1], n) == 0) continue;
    for (int r = 0; r < 2; ++r) {
      for (int i = 0; i < n; i += 16) spread16(weight[r] + i, channels, _mm_setzero_si128(), spread[r] + i * channels);
    }
    const std::uint8_t* f0 = frame0 + x0 * channels;
    const std::uint8_t* f1 = frame1 + x0 * channels;
    std::uint32_t* sums = num + x0 * channels;
    for (int e = 0; e < n * channels; e += W::kBytes) {
      W::add_pairs(sums + e, W::load(f0 + e), W::load(f1 + e), W::load(spread[0] + e), W::load(spread[1] + e));
    }
  }
  if (whole < width) {
    const int at = whole * channels;
    accumulate2_scalar(frame0 + at, mask0 + whole, frame1 + at, mask1 + whole, width - whole, channels, num + at,
                       den + whole);
  }
}

// The mask bytes of a run of B::kBytes pixels repeated for each channel
// byte, one vector of it at a time: vector k takes, in each 128-bit lane,
// the 16 mask bytes from a 4-byte boundary at or before its first pixel
// (a 32-bit permute) and picks its bytes from those (a byte shuffle).
template <typename B>
struct Spread {
  alignas(64) std::int32_t lanes[2][4][B::kBytes / 4];
  alignas(64) std::uint8_t bytes[2][4][B::kBytes];
  Spread() {
    for (int channels = 3; channels <= 4; ++channels) {
      for (int k = 0; k < channels; ++k) {
        for (int lane = 0; lane < B::kBytes / 16; ++lane) {
          const int first = (k * B::kBytes + 16 * lane) / channels;  // first pixel of the lane
          // A single lane holds the whole run and is not permuted.
          const int word = B::kBytes == 16 ? 0 : first / 4;
          for (int i = 0; i < 4; ++i) lanes[channels - 3][k][4 * lane + i] = word + i;
          for (int j = 0; j < 16; ++j) {
            const int pixel = (k * B::kBytes + 16 * lane + j) / channels;
            bytes[channels - 3][k][16 * lane + j] = static_cast<std::uint8_t>(pixel - 4 * word);
          }
        }
      }
    }
  }
  static const Spread& get() {
    static const Spread table;
    return table;
  }
};

// Rows are worked in runs of B::kBytes pixels, whose bytes are a whole
// number of vectors for 3 and 4 channels alike. A run of background only
// takes the background bytes (the blend of opacity 0), a run of person
// only the frame's (opacity 255).
template <typename B>
void blend_simd(const std::uint8_t* frame, const std::uint8_t* mask, const std::uint8_t* b0, const std::uint8_t* b1,
                int t, int width, int channels, std::uint8_t* out) {
  constexpr int kPixels = B::kBytes;
  const Spread<B>& spread = Spread<B>::get();
  typename B::V lanes[4];
  typename B::V picks[4];
  for (int k = 0; k < channels; ++k) {
    lanes[k] = B::load(reinterpret_cast<const std::uint8_t*>(spread.lanes[channels - 3][k]));
    picks[k] = B::load(spread.bytes[channels - 3][k]);
  }
  const int whole = width / kPixels * kPixels;
  const int run_bytes = kPixels * channels;
  const typename B::V v255 = B::set16(255);
  const typename B::V v127 = B::set16(127);
  const typename B::V v128 = B::set16(128);
  const typename B::V t1 = B::set16(t);
  const typename B::V t0 = B::set16(256 - t);
  const typename B::V inverse = B::set16(0x8081);
  // The fourth byte of a 4-channel pixel is the frame's: opacity 255.
  const typename B::V fourth = channels == 4 ? B::set32(0xFF000000u) : B::zero();
  auto background = [&](int at) {
    const typename B::V b = B::load(b0 + at);
    if (t == 0) return b;
    const typename B::V c = B::load(b1 + at);
    const typename B::V l = B::shr8(B::add(B::add(B::mul(B::lo(b), t0), B::mul(B::lo(c), t1)), v128));
    const typename B::V h = B::shr8(B::add(B::add(B::mul(B::hi(b), t0), B::mul(B::hi(c), t1)), v128));
    return B::join(l, h);
  };
  for (int x0 = 0; x0 < whole; x0 += kPixels) {
    const int offset = x0 * channels;
    const int kind = run_kind(mask + x0, kPixels);
    if (kind == 1) {
      if (out != frame) std::memcpy(out + offset, frame + offset, static_cast<std::size_t>(run_bytes));
      continue;
    }
    if (kind == 0) {
      for (int e = 0; e < run_bytes; e += B::kBytes) {
        const int at = offset + e;
        B::store(out + at, B::or_(B::andnot(fourth, background(at)), B::and_(fourth, B::load(frame + at))));
      }
      continue;
    }
    const typename B::V run = B::load(mask + x0);
    for (int k = 0; k < channels; ++k) {
      const int at = offset + k * B::kBytes;
      const typename B::V b = background(at);
      const typename B::V m = B::or_(B::shuffle(B::permute32(run, lanes[k]), picks[k]), fourth);
      const typename B::V p = B::load(frame + at);
      const typename B::V ml = B::lo(m);
      const typename B::V mh = B::hi(m);
      const typename B::V l = B::add(B::add(B::mul(B::lo(p), ml), B::mul(B::lo(b), B::sub(v255, ml))), v127);
      const typename B::V h = B::add(B::add(B::mul(B::hi(p), mh), B::mul(B::hi(b), B::sub(v255, mh))), v127);
      B::store(out + at, B::join(B::shr7(B::mulhi(l, inverse)), B::shr7(B::mulhi(h, inverse))));
    }
  }
  if (whole < width) {
    const int at = whole * channels;
    blend_scalar(frame + at, mask + whole, b0 + at, b1 + at, t, width - whole, channels, out + at);
  }
}

template <typename W>
void blur_horizontal_simd(const float* padded, float* out, int count, const float* w, int radius) {
  const int whole = count / W::kF32 * W::kF32;
  for (int i = 0; i < whole; i += W::kF32) {
    const float* p = padded + i + radius;
    typename W::F v = W::mulf(W::setf(w[0]), W::loadf(p));
    for (int k = 1; k <= radius; ++k) v = W::addf(v, W::mulf(W::setf(w[k]), W::addf(W::loadf(p - k), W::loadf(p + k))));
    W::storef(out + i, v);
  }
  if (whole < count) blur_horizontal_scalar(padded + whole, out + whole, count - whole, w, radius);
}

template <typename W>
void blur_vertical_simd(const float* const* rows, float* out, int count, const float* w, int radius) {
  const int whole = count / W::kF32 * W::kF32;
  for (int i = 0; i < whole; i += W::kF32) {
    typename W::F v = W::mulf(W::setf(w[0]), W::loadf(rows[radius] + i));
    for (int k = 1; k <= radius; ++k) {
      v = W::addf(v, W::mulf(W::setf(w[k]), W::addf(W::loadf(rows[radius - k] + i), W::loadf(rows[radius + k] + i))));
    }
    W::storef(out + i, v);
  }
  for (int i = whole; i < count; ++i) {
    float v = w[0] * rows[radius][i];
    for (int k = 1; k <= radius; ++k) v = v + w[k] * (rows[radius - k][i] + rows[radius + k][i]);
    out[i] = v;
  }
}

// Every level widens 16 bytes at a time: a byte shuffle picks both
// neighbours from the run's window.
inline void widen_simd(const std::uint8_t* src, const WidenRun* runs, int count, std::uint8_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v256 = _mm_set1_epi16(256);
  const __m128i v128 = _mm_set1_epi16(128);
  for (int k = 0; k < count; ++k) {
    const WidenRun& r = runs[k];
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r.start));
    const __m128i a = _mm_shuffle_epi8(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.first)));
    const __m128i b = _mm_shuffle_epi8(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.second)));
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.weight + 8 * h));
      const __m128i a16 = h == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero);
      const __m128i b16 = h == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(v256, t), a16), _mm_mullo_epi16(t, b16)), v128);
      half[h] = _mm_srli_epi16(sum, 8);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r.at), _mm_packus_epi16(half[0], half[1]));
  }
}

template <typename W, typename B>
void fill_simd(RowOps* ops) {
  ops->accumulate = accumulate_simd<W>;
  ops->accumulate2 = accumulate2_simd<W>;
  ops->blend = blend_simd<B>;
  ops->blur_horizontal = blur_horizontal_simd<W>;
  ops->blur_vertical = blur_vertical_simd<W>;
  ops->widen = widen_simd;
}

}  // namespace
}  // namespace compose
}  // namespace zol

#endif
