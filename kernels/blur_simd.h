#ifndef ZOL_KERNELS_BLUR_SIMD_H
#define ZOL_KERNELS_BLUR_SIMD_H

// Vector rows of the Gaussian blur, written once over small traits types
// and compiled in each instruction-set file with that file's flags. Only
// the traits the including file's flags allow are defined. Everything here
// has internal linkage, so the per-level copies never meet at link time.
//
// Bytes are worked in 16-bit lanes: a byte times a weight (at most 256)
// fits, and sums saturate at 65535, which already means 255 after the
// shift, so saturation never changes a result. Rows shorter than a vector
// fall to a narrower vector or the scalar code; the last group of a row is
// shifted back to end at the row's end (recomputing a few elements with
// the same values) instead of running a tail loop.

#include <immintrin.h>

#include <cstdint>

#include "kernels/blur.h"

namespace zol {
namespace blur {
namespace {

struct V128 {
  using I = __m128i;
  using F = __m128;
  static constexpr int kU16 = 8;
  static constexpr int kF32 = 4;
  static I load_u8(const std::uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  static I set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static I mul(I a, I b) { return _mm_mullo_epi16(a, b); }
  static I adds(I a, I b) { return _mm_adds_epu16(a, b); }
  static I add(I a, I b) { return _mm_add_epi16(a, b); }
  static I shr8(I a) { return _mm_srli_epi16(a, 8); }
  static void store_u8(std::uint8_t* p, I v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
  }
  static F loadf(const float* p) { return _mm_loadu_ps(p); }
  static F setf(float v) { return _mm_set1_ps(v); }
  static F mulf(F a, F b) { return _mm_mul_ps(a, b); }
  static F addf(F a, F b) { return _mm_add_ps(a, b); }
  static void storef(void* p, F v) { _mm_storeu_ps(static_cast<float*>(p), v); }
};

#ifdef __AVX2__
struct V256 {
  using I = __m256i;
  using F = __m256;
  static constexpr int kU16 = 16;
  static constexpr int kF32 = 8;
  static I load_u8(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static I set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static I mul(I a, I b) { return _mm256_mullo_epi16(a, b); }
  static I adds(I a, I b) { return _mm256_adds_epu16(a, b); }
  static I add(I a, I b) { return _mm256_add_epi16(a, b); }
  static I shr8(I a) { return _mm256_srli_epi16(a, 8); }
  static void store_u8(std::uint8_t* p, I v) {
    // packus works per 128-bit lane; gather the two useful quarters.
    const I packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
  }
  static F loadf(const float* p) { return _mm256_loadu_ps(p); }
  static F setf(float v) { return _mm256_set1_ps(v); }
  static F mulf(F a, F b) { return _mm256_mul_ps(a, b); }
  static F addf(F a, F b) { return _mm256_add_ps(a, b); }
  static void storef(void* p, F v) { _mm256_storeu_ps(static_cast<float*>(p), v); }
};
#endif

#ifdef __AVX512BW__
struct V512 {
  using I = __m512i;
  using F = __m512;
  static constexpr int kU16 = 32;
  static constexpr int kF32 = 16;
  static I load_u8(const std::uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  static I set16(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static I mul(I a, I b) { return _mm512_mullo_epi16(a, b); }
  static I adds(I a, I b) { return _mm512_adds_epu16(a, b); }
  static I add(I a, I b) { return _mm512_add_epi16(a, b); }
  static I shr8(I a) { return _mm512_srli_epi16(a, 8); }
  static void store_u8(std::uint8_t* p, I v) {
    _mm512_mask_cvtepi16_storeu_epi8(p, static_cast<__mmask32>(~0u), v);
  }
  static F loadf(const float* p) { return _mm512_loadu_ps(p); }
  static F setf(float v) { return _mm512_set1_ps(v); }
  static F mulf(F a, F b) { return _mm512_mul_ps(a, b); }
  static F addf(F a, F b) { return _mm512_add_ps(a, b); }
  static void storef(void* p, F v) { _mm512_storeu_ps(p, v); }
};
#endif

// Visits the group starts 0, L, 2L, ... with the last group moved back to
// end at `count` (count >= L).
template <int L, typename Body>
inline void for_groups(int count, Body body) {
  for (int e = 0;; e += L) {
    if (e > count - L) e = count - L;
    body(e);
    if (e + L >= count) break;
  }
}

// N > 0: the tap count is a compile-time constant; 0: `taps` at run time.
template <class V, int N>
void horizontal_u8_rows(const std::uint8_t* padded, std::uint8_t* out, int count, int channels,
                        const std::uint16_t* weights, int taps) {
  using I = typename V::I;
  const int n = N > 0 ? N : taps;
  const I half = V::set16(128);
  for_groups<V::kU16>(count, [&](int e) {
    const std::uint8_t* p = padded + e;
    I acc = V::mul(V::load_u8(p), V::set16(weights[0]));
    for (int k = 1; k < n; ++k) acc = V::adds(acc, V::mul(V::load_u8(p + k * channels), V::set16(weights[k])));
    V::store_u8(out + e, V::shr8(V::adds(acc, half)));
  });
}

// Side weights are below 129 (each is under half of the total), so a
// weight times the sum of two bytes fits in 16 bits.
template <class V, int N>
void vertical_u8_rows(const std::uint8_t* const* rows, std::uint8_t* out, int count,
                      const std::uint16_t* weights, int taps) {
  using I = typename V::I;
  const int r = (N > 0 ? N : taps) / 2;
  const I half = V::set16(128);
  for_groups<V::kU16>(count, [&](int e) {
    I acc = V::mul(V::load_u8(rows[r] + e), V::set16(weights[r]));
    for (int k = 1; k <= r; ++k) {
      const I pair = V::add(V::load_u8(rows[r + k] + e), V::load_u8(rows[r - k] + e));
      acc = V::adds(acc, V::mul(pair, V::set16(weights[r + k])));
    }
    V::store_u8(out + e, V::shr8(V::adds(acc, half)));
  });
}

template <class V, int N>
void horizontal_f32_rows(const float* padded, float* out, int count, int channels, const float* weights,
                         int taps) {
  using F = typename V::F;
  const int n = N > 0 ? N : taps;
  for_groups<V::kF32>(count, [&](int e) {
    const float* p = padded + e;
    F h = V::mulf(V::setf(weights[0]), V::loadf(p));
    for (int k = 1; k < n; ++k) h = V::addf(h, V::mulf(V::setf(weights[k]), V::loadf(p + k * channels)));
    V::storef(out + e, h);
  });
}

template <class V, int N>
void vertical_f32_rows(const float* const* rows, void* out, int count, const float* weights, int taps) {
  using F = typename V::F;
  const int r = (N > 0 ? N : taps) / 2;
  unsigned char* bytes = static_cast<unsigned char*>(out);
  for_groups<V::kF32>(count, [&](int e) {
    F v = V::mulf(V::setf(weights[r]), V::loadf(rows[r] + e));
    for (int k = 1; k <= r; ++k) {
      const F pair = V::addf(V::loadf(rows[r + k] + e), V::loadf(rows[r - k] + e));
      v = V::addf(v, V::mulf(V::setf(weights[r + k]), pair));
    }
    V::storef(bytes + static_cast<std::ptrdiff_t>(e) * 4, v);
  });
}

// Entry points: the widest vector that fits the row, the engine's common
// tap counts unrolled.
template <class V, class... Narrower>
void horizontal_u8(const std::uint8_t* padded, std::uint8_t* out, int count, int channels,
                   const std::uint16_t* weights, int taps) {
  if (count >= V::kU16) {
    switch (taps) {
      case 3: return horizontal_u8_rows<V, 3>(padded, out, count, channels, weights, taps);
      case 5: return horizontal_u8_rows<V, 5>(padded, out, count, channels, weights, taps);
      default: return horizontal_u8_rows<V, 0>(padded, out, count, channels, weights, taps);
    }
  }
  if constexpr (sizeof...(Narrower) > 0) {
    horizontal_u8<Narrower...>(padded, out, count, channels, weights, taps);
  } else {
    horizontal_u8_scalar(padded, out, count, channels, weights, taps);
  }
}

template <class V, class... Narrower>
void vertical_u8(const std::uint8_t* const* rows, std::uint8_t* out, int count, const std::uint16_t* weights,
                 int taps) {
  if (count >= V::kU16) {
    switch (taps) {
      case 3: return vertical_u8_rows<V, 3>(rows, out, count, weights, taps);
      case 5: return vertical_u8_rows<V, 5>(rows, out, count, weights, taps);
      default: return vertical_u8_rows<V, 0>(rows, out, count, weights, taps);
    }
  }
  if constexpr (sizeof...(Narrower) > 0) {
    vertical_u8<Narrower...>(rows, out, count, weights, taps);
  } else {
    vertical_u8_scalar(rows, out, count, weights, taps);
  }
}

template <class V, class... Narrower>
void horizontal_f32(const float* padded, float* out, int count, int channels, const float* weights, int taps) {
  if (count >= V::kF32) {
    switch (taps) {
      case 3: return horizontal_f32_rows<V, 3>(padded, out, count, channels, weights, taps);
      case 5: return horizontal_f32_rows<V, 5>(padded, out, count, channels, weights, taps);
      default: return horizontal_f32_rows<V, 0>(padded, out, count, channels, weights, taps);
    }
  }
  if constexpr (sizeof...(Narrower) > 0) {
    horizontal_f32<Narrower...>(padded, out, count, channels, weights, taps);
  } else {
    horizontal_f32_scalar(padded, out, count, channels, weights, taps);
  }
}

template <class V, class... Narrower>
void vertical_f32(const float* const* rows, void* out, int count, const float* weights, int taps) {
  if (count >= V::kF32) {
    switch (taps) {
      case 3: return vertical_f32_rows<V, 3>(rows, out, count, weights, taps);
      case 5: return vertical_f32_rows<V, 5>(rows, out, count, weights, taps);
      default: return vertical_f32_rows<V, 0>(rows, out, count, weights, taps);
    }
  }
  if constexpr (sizeof...(Narrower) > 0) {
    vertical_f32<Narrower...>(rows, out, count, weights, taps);
  } else {
    vertical_f32_scalar(rows, out, count, weights, taps);
  }
}

template <class... Vs>
RowOps make_row_ops() {
  return {horizontal_u8<Vs...>, vertical_u8<Vs...>, horizontal_f32<Vs...>, vertical_f32<Vs...>};
}

}  // namespace
}  // namespace blur
}  // namespace zol

#endif
