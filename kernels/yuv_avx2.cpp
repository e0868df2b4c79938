// AVX2 NV21 rows: 16 pixels (8 chroma groups) a step, 32-bit lanes.

#include <immintrin.h>

#include "kernels/yuv.h"

namespace zol {
namespace yuv {
namespace {

struct Chroma {
  __m256i red;    // kRV * v
  __m256i green;  // kGV * v + kGU * u
  __m256i blue;   // kBU * u
};

// Even and odd pixels live in separate vectors so that each lines up with
// its chroma group; they are merged as 16-bit pairs before packing.
inline void store(std::uint8_t* dst, __m256i even, __m256i odd) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i pairs =
      _mm256_or_si256(_mm256_max_epi32(even, zero), _mm256_slli_epi32(_mm256_max_epi32(odd, zero), 16));
  const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
}

inline void row(const std::uint8_t* luma, const Chroma& c, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
  const __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)));
  const __m256i sixteen = _mm256_set1_epi32(16);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ye =
      _mm256_max_epi32(_mm256_sub_epi32(_mm256_and_si256(l, _mm256_set1_epi32(0xFFFF)), sixteen), zero);
  const __m256i yo = _mm256_max_epi32(_mm256_sub_epi32(_mm256_srli_epi32(l, 16), sixteen), zero);
  const __m256i half = _mm256_set1_epi32(kHalf);
  const __m256i ky = _mm256_set1_epi32(kY);
  const __m256i le = _mm256_add_epi32(_mm256_mullo_epi32(ye, ky), half);
  const __m256i lo = _mm256_add_epi32(_mm256_mullo_epi32(yo, ky), half);
  store(r, _mm256_srai_epi32(_mm256_add_epi32(le, c.red), 20), _mm256_srai_epi32(_mm256_add_epi32(lo, c.red), 20));
  store(g, _mm256_srai_epi32(_mm256_sub_epi32(le, c.green), 20),
        _mm256_srai_epi32(_mm256_sub_epi32(lo, c.green), 20));
  store(b, _mm256_srai_epi32(_mm256_add_epi32(le, c.blue), 20),
        _mm256_srai_epi32(_mm256_add_epi32(lo, c.blue), 20));
}

void rows_avx2(const RowPair& rows, int width) {
  const __m256i bias = _mm256_set1_epi32(128);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.chroma + x)));
    const __m256i v = _mm256_sub_epi32(_mm256_and_si256(c, _mm256_set1_epi32(0xFFFF)), bias);
    const __m256i u = _mm256_sub_epi32(_mm256_srli_epi32(c, 16), bias);
    const Chroma terms{_mm256_mullo_epi32(v, _mm256_set1_epi32(kRV)),
                       _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(kGV)),
                                        _mm256_mullo_epi32(u, _mm256_set1_epi32(kGU))),
                       _mm256_mullo_epi32(u, _mm256_set1_epi32(kBU))};
    row(rows.luma0 + x, terms, rows.out0[0] + x, rows.out0[1] + x, rows.out0[2] + x);
    if (rows.luma1 != nullptr) row(rows.luma1 + x, terms, rows.out1[0] + x, rows.out1[1] + x, rows.out1[2] + x);
  }
  row_tail(rows.luma0, rows.chroma, x, width, rows.out0[0], rows.out0[1], rows.out0[2]);
  if (rows.luma1 != nullptr) row_tail(rows.luma1, rows.chroma, x, width, rows.out1[0], rows.out1[1], rows.out1[2]);
}

}  // namespace

void fill_avx2(Ops* ops) { ops->rows = rows_avx2; }

}  // namespace yuv
}  // namespace zol
