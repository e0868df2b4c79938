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
// order, lane by lane. Rows are worked in runs of 32 pixels; the pixels
// after the last whole run go to the scalar rows, so every byte is the
// scalar byte.

#include <immintrin.h>

#include <cstdint>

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
  static F loadf(const float* p) { return _mm512_loadu_ps(p); }
  static F setf(float v) { return _mm512_set1_ps(v); }
  static F mulf(F a, F b) { return _mm512_mul_ps(a, b); }
  static F addf(F a, F b) { return _mm512_add_ps(a, b); }
  static void storef(float* p, F v) { _mm512_storeu_ps(p, v); }
};
#endif

// Pixels a run holds, and runs per block of scratch on the stack.
constexpr int kRun = 32;
constexpr int kBlockPixels = 4 * kRun;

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

template <typename W>
void blend_simd(const std::uint8_t* frame, const std::uint8_t* mask, const std::uint8_t* b0, const std::uint8_t* b1,
                int t, int width, int channels, std::uint8_t* out) {
  alignas(64) std::uint8_t spread[kBlockPixels * 4];
  const int whole = width / kRun * kRun;
  const typename W::V v255 = W::set(255);
  const typename W::V v127 = W::set(127);
  const typename W::V v128 = W::set(128);
  const typename W::V t1 = W::set(t);
  const typename W::V t0 = W::set(256 - t);
  const typename W::V inverse = W::set(0x8081);
  // A fourth byte blends with opacity 255: the frame's byte, exactly.
  const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int x0 = 0; x0 < whole; x0 += kBlockPixels) {
    const int n = whole - x0 < kBlockPixels ? whole - x0 : kBlockPixels;
    for (int i = 0; i < n; i += 16) spread16(mask + x0 + i, channels, fourth, spread + i * channels);
    const int offset = x0 * channels;
    for (int e = 0; e < n * channels; e += W::kBytes) {
      const int at = offset + e;
      typename W::V b = W::load(b0 + at);
      if (t != 0) {
        b = W::template shr<8>(W::add(W::add(W::mul(b, t0), W::mul(W::load(b1 + at), t1)), v128));
      }
      const typename W::V m = W::load(spread + e);
      const typename W::V sum = W::add(W::add(W::mul(W::load(frame + at), m), W::mul(b, W::sub(v255, m))), v127);
      W::store(out + at, W::template shr<7>(W::mulhi(sum, inverse)));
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

template <typename W>
void fill_simd(RowOps* ops) {
  ops->accumulate = accumulate_simd<W>;
  ops->blend = blend_simd<W>;
  ops->blur_horizontal = blur_horizontal_simd<W>;
  ops->blur_vertical = blur_vertical_simd<W>;
  ops->widen = widen_simd;
}

}  // namespace
}  // namespace compose
}  // namespace zol

#endif
