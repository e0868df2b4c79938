// AVX2 table lookup: the table is held as sixteen 16-byte rows; each row is
// looked up by the low nibble and kept where the high nibble selects it.
// Two vectors a step share each row load.

#include <immintrin.h>

#include "kernels/lut.h"

namespace zol {
namespace lut {
namespace {

void apply_avx2(const std::uint8_t* table, std::uint8_t* data, int count) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i one = _mm256_set1_epi8(1);
  int i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    const __m256i low0 = _mm256_and_si256(x0, nibble);
    const __m256i low1 = _mm256_and_si256(x1, nibble);
    const __m256i high0 = _mm256_and_si256(_mm256_srli_epi16(x0, 4), nibble);
    const __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(x1, 4), nibble);
    __m256i row = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
    __m256i out0 = _mm256_shuffle_epi8(row, low0);
    __m256i out1 = _mm256_shuffle_epi8(row, low1);
    __m256i k = _mm256_setzero_si256();
    for (int r = 1; r < 16; ++r) {
      k = _mm256_add_epi8(k, one);
      row = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * r)));
      out0 = _mm256_blendv_epi8(out0, _mm256_shuffle_epi8(row, low0), _mm256_cmpeq_epi8(high0, k));
      out1 = _mm256_blendv_epi8(out1, _mm256_shuffle_epi8(row, low1), _mm256_cmpeq_epi8(high1, k));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), out0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i + 32), out1);
  }
  for (; i < count; ++i) data[i] = table[data[i]];
}

}  // namespace

void fill_avx2(Ops* ops) { ops->apply = apply_avx2; }

}  // namespace lut
}  // namespace zol
