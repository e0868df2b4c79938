// AVX2 table lookup: the table is held as sixteen 16-byte rows; each row is
// looked up by the low nibble and kept where the high nibble selects it.

#include <immintrin.h>

#include "kernels/lut.h"

namespace zol {
namespace lut {

void apply_avx2(const std::uint8_t* table, std::uint8_t* data, int count) {
  __m256i rows[16];
  for (int k = 0; k < 16; ++k) {
    rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i low = _mm256_and_si256(x, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    __m256i out = _mm256_shuffle_epi8(rows[0], low);
    for (int k = 1; k < 16; ++k) {
      const __m256i pick = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(k)));
      out = _mm256_blendv_epi8(out, _mm256_shuffle_epi8(rows[k], low), pick);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), out);
  }
  for (; i < count; ++i) data[i] = table[data[i]];
}

}  // namespace lut
}  // namespace zol
