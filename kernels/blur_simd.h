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
#include "kernels/vector_groups.h"

namespace zol {
namespace blur {
namespace {

struct V128 {
  using I = __m128i;
  using F = __m128;
  static constexpr int kBytes = 16;
  static constexpr int kF32 = 4;
  static I load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static I set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static I and_(I a, I b) { return _mm_and_si128(a, b); }
  static I or_(I a, I b) { return _mm_or_si128(a, b); }
  static I mul(I a, I b) { return _mm_mullo_epi16(a, b); }
  static I adds(I a, I b) { return _mm_adds_epu16(a, b); }
  static I add(I a, I b) { return _mm_add_epi16(a, b); }
  static I shr8(I a) { return _mm_srli_epi16(a, 8); }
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
  static constexpr int kBytes = 32;
  static constexpr int kF32 = 8;
  static I load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static I set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static I and_(I a, I b) { return _mm256_and_si256(a, b); }
  static I or_(I a, I b) { return _mm256_or_si256(a, b); }
  static I mul(I a, I b) { return _mm256_mullo_epi16(a, b); }
  static I adds(I a, I b) { return _mm256_adds_epu16(a, b); }
  static I add(I a, I b) { return _mm256_add_epi16(a, b); }
  static I shr8(I a) { return _mm256_srli_epi16(a, 8); }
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
  static constexpr int kBytes = 64;
  static constexpr int kF32 = 16;
  static I load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint8_t* p, I v) { _mm512_storeu_si512(p, v); }
  static I set16(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static I and_(I a, I b) { return _mm512_and_si512(a, b); }
  static I or_(I a, I b) { return _mm512_or_si512(a, b); }
  static I mul(I a, I b) { return _mm512_mullo_epi16(a, b); }
  static I adds(I a, I b) { return _mm512_adds_epu16(a, b); }
  static I add(I a, I b) { return _mm512_add_epi16(a, b); }
  static I shr8(I a) { return _mm512_srli_epi16(a, 8); }
  static F loadf(const float* p) { return _mm512_loadu_ps(p); }
  static F setf(float v) { return _mm512_set1_ps(v); }
  static F mulf(F a, F b) { return _mm512_mul_ps(a, b); }
  static F addf(F a, F b) { return _mm512_add_ps(a, b); }
  static void storef(void* p, F v) { _mm512_storeu_ps(p, v); }
};
#endif

// Bytes stay in place: a vector of bytes is read as 16-bit lanes whose low
// bytes (even elements) and high bytes (odd elements) are worked as two
// halves, and the two 8-bit results are merged back, so no widening or
// narrowing shuffles are needed.
template <class V>
struct Halves {
  typename V::I even, odd;
};

template <class V>
inline Halves<V> split(typename V::I v) {
  return {V::and_(v, V::set16(0x00FF)), V::shr8(v)};
}

// (sum + 128) >> 8 of both halves, merged into bytes.
template <class V>
inline typename V::I merge(Halves<V> sum) {
  const typename V::I half = V::set16(128);
  return V::or_(V::shr8(V::adds(sum.even, half)), V::and_(V::adds(sum.odd, half), V::set16(0xFF00)));
}

template <class V>
inline Halves<V> times(Halves<V> h, typename V::I w) {
  return {V::mul(h.even, w), V::mul(h.odd, w)};
}

template <class V>
inline Halves<V> sat_add(Halves<V> a, Halves<V> b) {
  return {V::adds(a.even, b.even), V::adds(a.odd, b.odd)};
}

// Side weights are below 129 (each is under half of the total), so a
// weight times the sum of two bytes fits in 16 bits.
template <class V>
inline Halves<V> pair_sum(typename V::I a, typename V::I b) {
  const Halves<V> x = split<V>(a), y = split<V>(b);
  return {V::add(x.even, y.even), V::add(x.odd, y.odd)};
}

// The weights are symmetric and integer sums are exact (or saturate, which
// any order does alike), so folding the taps of a pair before multiplying
// gives the same bytes as applying every tap in turn, with fewer products.
// N > 0: the tap count is a compile-time constant (loops fully unrolled,
// weights kept in registers); 0: `taps` at run time.
template <class V, int N>
void horizontal_u8_rows(const std::uint8_t* padded, std::uint8_t* out, int count, int channels,
                        const std::uint16_t* weights, int taps) {
  using I = typename V::I;
  if constexpr (N > 0) {
    constexpr int r = N / 2;
    I w[r + 1];
    for (int k = 0; k <= r; ++k) w[k] = V::set16(weights[r + k]);
    for_groups<V::kBytes>(count, [&](int e) {
      const std::uint8_t* p = padded + e + r * channels;
      Halves<V> acc = times<V>(split<V>(V::load(p)), w[0]);
#pragma GCC unroll 16
      for (int k = 1; k <= r; ++k) {
        acc = sat_add<V>(acc, times<V>(pair_sum<V>(V::load(p + k * channels), V::load(p - k * channels)), w[k]));
      }
      V::store(out + e, merge<V>(acc));
    });
  } else {
    const int r = taps / 2;
    for_groups<V::kBytes>(count, [&](int e) {
      const std::uint8_t* p = padded + e + r * channels;
      Halves<V> acc = times<V>(split<V>(V::load(p)), V::set16(weights[r]));
      for (int k = 1; k <= r; ++k) {
        const Halves<V> pair = pair_sum<V>(V::load(p + k * channels), V::load(p - k * channels));
        acc = sat_add<V>(acc, times<V>(pair, V::set16(weights[r + k])));
      }
      V::store(out + e, merge<V>(acc));
    });
  }
}

template <class V, int N>
void vertical_u8_rows(const std::uint8_t* const* rows, std::uint8_t* out, int count,
                      const std::uint16_t* weights, int taps) {
  using I = typename V::I;
  if constexpr (N > 0) {
    constexpr int r = N / 2;
    I w[r + 1];
    const std::uint8_t* row[N];
    for (int k = 0; k <= r; ++k) w[k] = V::set16(weights[r + k]);
    for (int k = 0; k < N; ++k) row[k] = rows[k];
    for_groups<V::kBytes>(count, [&](int e) {
      Halves<V> acc = times<V>(split<V>(V::load(row[r] + e)), w[0]);
#pragma GCC unroll 16
      for (int k = 1; k <= r; ++k) {
        acc = sat_add<V>(acc, times<V>(pair_sum<V>(V::load(row[r + k] + e), V::load(row[r - k] + e)), w[k]));
      }
      V::store(out + e, merge<V>(acc));
    });
  } else {
    const int r = taps / 2;
    for_groups<V::kBytes>(count, [&](int e) {
      Halves<V> acc = times<V>(split<V>(V::load(rows[r] + e)), V::set16(weights[r]));
      for (int k = 1; k <= r; ++k) {
        const Halves<V> pair = pair_sum<V>(V::load(rows[r + k] + e), V::load(rows[r - k] + e));
        acc = sat_add<V>(acc, times<V>(pair, V::set16(weights[r + k])));
      }
      V::store(out + e, merge<V>(acc));
    });
  }
}

template <class V, int N>
void horizontal_f32_rows(const float* padded, float* out, int count, int channels, const float* weights,
                         int taps) {
  using F = typename V::F;
  const int n = N > 0 ? N : taps;
  for_groups<V::kF32>(count, [&](int e) {
    const float* p = padded + e;
    F h = V::mulf(V::setf(weights[0]), V::loadf(p));
#pragma GCC unroll 16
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
#pragma GCC unroll 16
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
  if (count >= V::kBytes) {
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
  if (count >= V::kBytes) {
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
