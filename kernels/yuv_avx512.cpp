// AVX-512 NV21 rows: 32 pixels (16 chroma groups) a step, 32-bit lanes.

// GCC 12 flags the deliberately undefined pass-through operands inside its
// own AVX-512 intrinsics as maybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "kernels/yuv.h"

namespace zol {
namespace yuv {
namespace {

struct Chroma {
  __m512i red;    // kRV * v
  __m512i green;  // kGV * v + kGU * u
  __m512i blue;   // kBU * u
};

// Even and odd pixels live in separate vectors so that each lines up with
// its chroma group; they are merged as 16-bit pairs (each 0..535) and
// narrowed with unsigned saturation.
inline void store(std::uint8_t* dst, __m512i even, __m512i odd) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i pairs =
      _mm512_or_si512(_mm512_max_epi32(even, zero), _mm512_slli_epi32(_mm512_max_epi32(odd, zero), 16));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_cvtusepi16_epi8(pairs));
}

inline void row(const std::uint8_t* luma, const Chroma& c, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
  const __m512i l = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma)));
  const __m512i sixteen = _mm512_set1_epi32(16);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i ye =
      _mm512_max_epi32(_mm512_sub_epi32(_mm512_and_si512(l, _mm512_set1_epi32(0xFFFF)), sixteen), zero);
  const __m512i yo = _mm512_max_epi32(_mm512_sub_epi32(_mm512_srli_epi32(l, 16), sixteen), zero);
  const __m512i half = _mm512_set1_epi32(kHalf);
  const __m512i ky = _mm512_set1_epi32(kY);
  const __m512i le = _mm512_add_epi32(_mm512_mullo_epi32(ye, ky), half);
  const __m512i lo = _mm512_add_epi32(_mm512_mullo_epi32(yo, ky), half);
  store(r, _mm512_srai_epi32(_mm512_add_epi32(le, c.red), 20), _mm512_srai_epi32(_mm512_add_epi32(lo, c.red), 20));
  store(g, _mm512_srai_epi32(_mm512_sub_epi32(le, c.green), 20),
        _mm512_srai_epi32(_mm512_sub_epi32(lo, c.green), 20));
  store(b, _mm512_srai_epi32(_mm512_add_epi32(le, c.blue), 20),
        _mm512_srai_epi32(_mm512_add_epi32(lo, c.blue), 20));
}

void rows_avx512(const RowPair& rows, int width) {
  const __m512i bias = _mm512_set1_epi32(128);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m512i c = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.chroma + x)));
    const __m512i v = _mm512_sub_epi32(_mm512_and_si512(c, _mm512_set1_epi32(0xFFFF)), bias);
    const __m512i u = _mm512_sub_epi32(_mm512_srli_epi32(c, 16), bias);
    const Chroma terms{_mm512_mullo_epi32(v, _mm512_set1_epi32(kRV)),
                       _mm512_add_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(kGV)),
                                        _mm512_mullo_epi32(u, _mm512_set1_epi32(kGU))),
                       _mm512_mullo_epi32(u, _mm512_set1_epi32(kBU))};
    row(rows.luma0 + x, terms, rows.out0[0] + x, rows.out0[1] + x, rows.out0[2] + x);
    if (rows.luma1 != nullptr) row(rows.luma1 + x, terms, rows.out1[0] + x, rows.out1[1] + x, rows.out1[2] + x);
  }
  row_tail(rows.luma0, rows.chroma, x, width, rows.out0[0], rows.out0[1], rows.out0[2]);
  if (rows.luma1 != nullptr) row_tail(rows.luma1, rows.chroma, x, width, rows.out1[0], rows.out1[1], rows.out1[2]);
}

}  // namespace

void fill_avx512(Ops* ops) { ops->rows = rows_avx512; }

}  // namespace yuv
}  // namespace zol
