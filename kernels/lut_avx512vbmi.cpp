// AVX-512 table lookup with VBMI's two-table byte permute: the 256-byte
// table is four registers; bit 7 of the index picks between the two halves.

// GCC 12 flags the deliberately undefined pass-through operands inside its
// own AVX-512 intrinsics as maybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "kernels/lut.h"

namespace zol {
namespace lut {
namespace {

void apply_avx512vbmi(const std::uint8_t* table, std::uint8_t* data, int count) {
  const __m512i t0 = _mm512_loadu_si512(table);
  const __m512i t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128);
  const __m512i t3 = _mm512_loadu_si512(table + 192);
  int i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i x = _mm512_loadu_si512(data + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    _mm512_storeu_si512(data + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
  if (i < count) {
    // The tail in one masked step: lanes past the end are neither read nor
    // written.
    const __mmask64 live = ~std::uint64_t{0} >> (64 - (count - i));
    const __m512i x = _mm512_maskz_loadu_epi8(live, data + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    _mm512_mask_storeu_epi8(data + i, live, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
}

}  // namespace

void fill_avx512vbmi(Ops* ops) { ops->apply = apply_avx512vbmi; }

}  // namespace lut
}  // namespace zol
