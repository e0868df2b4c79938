#ifndef ZOL_KERNELS_YUV_SIMD_H
#define ZOL_KERNELS_YUV_SIMD_H

// Vector NV21 rows, written once over the vector wrappers of kernels/simd/
// and compiled in each instruction-set file with its flags (internal
// linkage throughout). A step takes V::kI16 pixels (V::kI32 chroma groups)
// in 32-bit lanes, exactly the scalar pixel()'s arithmetic; the pixels
// after the last whole step go to the scalar tail.

#include <cstdint>

#include "kernels/simd/v512.h"
#include "kernels/yuv.h"

namespace zol {
namespace yuv {
namespace {

template <class V>
struct Chroma {
  typename V::I red;    // kRV * v
  typename V::I green;  // kGV * v + kGU * u
  typename V::I blue;   // kBU * u
};

// Even and odd pixels live in separate vectors so that each lines up with
// its chroma group; they are merged as 16-bit pairs (each 0..535) and
// narrowed with unsigned saturation.
template <class V>
inline void store(std::uint8_t* dst, typename V::I even, typename V::I odd) {
  const typename V::I zero = V::zero();
  V::store_u16_u8(dst, V::or_(V::max32(even, zero), V::template slli32<16>(V::max32(odd, zero))));
}

template <class V>
inline void row(const std::uint8_t* luma, const Chroma<V>& c, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
  using I = typename V::I;
  const I l = V::load_u8_u16(luma);
  const I sixteen = V::set32(16);
  const I zero = V::zero();
  const I ye = V::max32(V::sub32(V::and_(l, V::set32(0xFFFF)), sixteen), zero);
  const I yo = V::max32(V::sub32(V::template srli32<16>(l), sixteen), zero);
  const I half = V::set32(kHalf);
  const I ky = V::set32(kY);
  const I le = V::add32(V::mul32(ye, ky), half);
  const I lo = V::add32(V::mul32(yo, ky), half);
  store<V>(r, V::template srai32<20>(V::add32(le, c.red)), V::template srai32<20>(V::add32(lo, c.red)));
  store<V>(g, V::template srai32<20>(V::sub32(le, c.green)), V::template srai32<20>(V::sub32(lo, c.green)));
  store<V>(b, V::template srai32<20>(V::add32(le, c.blue)), V::template srai32<20>(V::add32(lo, c.blue)));
}

template <class V>
void rows_simd(const RowPair& rows, int width) {
  using I = typename V::I;
  const I bias = V::set32(128);
  int x = 0;
  for (; x + V::kI16 <= width; x += V::kI16) {
    const I c = V::load_u8_u16(rows.chroma + x);
    const I v = V::sub32(V::and_(c, V::set32(0xFFFF)), bias);
    const I u = V::sub32(V::template srli32<16>(c), bias);
    const Chroma<V> terms{V::mul32(v, V::set32(kRV)),
                          V::add32(V::mul32(v, V::set32(kGV)), V::mul32(u, V::set32(kGU))),
                          V::mul32(u, V::set32(kBU))};
    row<V>(rows.luma0 + x, terms, rows.out0[0] + x, rows.out0[1] + x, rows.out0[2] + x);
    if (rows.luma1 != nullptr) row<V>(rows.luma1 + x, terms, rows.out1[0] + x, rows.out1[1] + x, rows.out1[2] + x);
  }
  row_tail(rows.luma0, rows.chroma, x, width, rows.out0[0], rows.out0[1], rows.out0[2]);
  if (rows.luma1 != nullptr) row_tail(rows.luma1, rows.chroma, x, width, rows.out1[0], rows.out1[1], rows.out1[2]);
}

}  // namespace
}  // namespace yuv
}  // namespace zol

#endif
