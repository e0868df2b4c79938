#ifndef ZOL_KERNELS_BLUR_SIMD_H
#define ZOL_KERNELS_BLUR_SIMD_H

// Vector rows of the Gaussian blur, written once over the vector wrappers
// of kernels/simd/ and compiled in each instruction-set file with that
// file's flags. Everything here has internal linkage, so the per-level
// copies never meet at link time.
//
// Bytes are worked in 16-bit lanes: a byte times a weight (at most 256)
// fits, and sums saturate at 65535, which already means 255 after the
// shift, so saturation never changes a result. Rows shorter than a vector
// fall to a narrower vector or the scalar code; the last group of a row is
// shifted back to end at the row's end (recomputing a few elements with
// the same values) instead of running a tail loop.

#include <cstdint>

#include "kernels/blur.h"
#include "kernels/simd/v512.h"
#include "kernels/vector_groups.h"

namespace zol {
namespace blur {
namespace {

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
  return {V::and_(v, V::set16(0x00FF)), V::template srli16<8>(v)};
}

// (sum + 128) >> 8 of both halves, merged into bytes.
template <class V>
inline typename V::I merge(Halves<V> sum) {
  const typename V::I half = V::set16(128);
  return V::or_(V::template srli16<8>(V::adds_u16(sum.even, half)), V::and_(V::adds_u16(sum.odd, half), V::set16(0xFF00)));
}

template <class V>
inline Halves<V> times(Halves<V> h, typename V::I w) {
  return {V::mul16(h.even, w), V::mul16(h.odd, w)};
}

template <class V>
inline Halves<V> sat_add(Halves<V> a, Halves<V> b) {
  return {V::adds_u16(a.even, b.even), V::adds_u16(a.odd, b.odd)};
}

// Side weights are below 129 (each is under half of the total), so a
// weight times the sum of two bytes fits in 16 bits.
template <class V>
inline Halves<V> pair_sum(typename V::I a, typename V::I b) {
  const Halves<V> x = split<V>(a), y = split<V>(b);
  return {V::add16(x.even, y.even), V::add16(x.odd, y.odd)};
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
