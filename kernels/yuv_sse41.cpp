// SSE4.1 NV21 rows: 8 pixels (4 chroma groups) a step, 32-bit lanes.

#include <smmintrin.h>

#include "kernels/yuv.h"

namespace zol {
namespace yuv {
namespace {

struct Chroma {
  __m128i red;    // kRV * v
  __m128i green;  // kGV * v + kGU * u
  __m128i blue;   // kBU * u
};

// Even and odd pixels live in separate vectors so that each lines up with
// its chroma group; they are merged as 16-bit pairs before packing.
inline __m128i merge(__m128i even, __m128i odd) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i pairs = _mm_or_si128(_mm_max_epi32(even, zero), _mm_slli_epi32(_mm_max_epi32(odd, zero), 16));
  return _mm_packus_epi16(pairs, pairs);
}

inline void row(const std::uint8_t* luma, const Chroma& c, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
  const __m128i l = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma)));
  const __m128i sixteen = _mm_set1_epi32(16);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ye = _mm_max_epi32(_mm_sub_epi32(_mm_and_si128(l, _mm_set1_epi32(0xFFFF)), sixteen), zero);
  const __m128i yo = _mm_max_epi32(_mm_sub_epi32(_mm_srli_epi32(l, 16), sixteen), zero);
  const __m128i half = _mm_set1_epi32(kHalf);
  const __m128i ky = _mm_set1_epi32(kY);
  const __m128i le = _mm_add_epi32(_mm_mullo_epi32(ye, ky), half);
  const __m128i lo = _mm_add_epi32(_mm_mullo_epi32(yo, ky), half);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(r), merge(_mm_srai_epi32(_mm_add_epi32(le, c.red), 20),
                                                        _mm_srai_epi32(_mm_add_epi32(lo, c.red), 20)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(g), merge(_mm_srai_epi32(_mm_sub_epi32(le, c.green), 20),
                                                        _mm_srai_epi32(_mm_sub_epi32(lo, c.green), 20)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(b), merge(_mm_srai_epi32(_mm_add_epi32(le, c.blue), 20),
                                                        _mm_srai_epi32(_mm_add_epi32(lo, c.blue), 20)));
}

void rows_sse41(const RowPair& rows, int width) {
  const __m128i bias = _mm_set1_epi32(128);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i c = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.chroma + x)));
    const __m128i v = _mm_sub_epi32(_mm_and_si128(c, _mm_set1_epi32(0xFFFF)), bias);
    const __m128i u = _mm_sub_epi32(_mm_srli_epi32(c, 16), bias);
    const Chroma terms{_mm_mullo_epi32(v, _mm_set1_epi32(kRV)),
                       _mm_add_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(kGV)), _mm_mullo_epi32(u, _mm_set1_epi32(kGU))),
                       _mm_mullo_epi32(u, _mm_set1_epi32(kBU))};
    row(rows.luma0 + x, terms, rows.out0[0] + x, rows.out0[1] + x, rows.out0[2] + x);
    if (rows.luma1 != nullptr) row(rows.luma1 + x, terms, rows.out1[0] + x, rows.out1[1] + x, rows.out1[2] + x);
  }
  row_tail(rows.luma0, rows.chroma, x, width, rows.out0[0], rows.out0[1], rows.out0[2]);
  if (rows.luma1 != nullptr) row_tail(rows.luma1, rows.chroma, x, width, rows.out1[0], rows.out1[1], rows.out1[2]);
}

}  // namespace

void fill_sse41(Ops* ops) { ops->rows = rows_sse41; }

}  // namespace yuv
}  // namespace zol
