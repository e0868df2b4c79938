// AVX2 quarter turns in 8 x 8 pixel blocks: each block's source runs are
// widened to 32-bit pixels, transposed as an 8 x 8 matrix of 32-bit words,
// and narrowed back.

#include <immintrin.h>

#include "kernels/rotate.h"

namespace zol {
namespace rotate {
namespace {

// Tiles of kTileRows destination rows by kTileCols destination columns,
// worked band by band: while a band's tile is turned, the same source runs'
// pixels of the next band are fetched into L2, so a frame that arrives
// from memory is fetched a whole band ahead of its use.
constexpr int kTileRows = 32;
constexpr int kTileCols = 64;

// Eight 3-byte pixels from p (24 bytes, no more) as 32-bit words, in
// memory order or reversed.
inline __m256i load3(const std::uint8_t* p, bool reversed) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  // Words 0-3 hold bytes 0-15, words 4-5 bytes 16-23; bring bytes 0-11 to one
  // lane and bytes 12-23 to the other.
  if (!reversed) {
    const __m256i spread = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 5));
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(spread, widen);
  }
  const __m256i spread = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(3, 4, 5, 5, 0, 1, 2, 3));
  const __m256i widen = _mm256_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1,  //
                                         9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
  return _mm256_shuffle_epi8(spread, widen);
}

inline void store3(std::uint8_t* p, __m256i v) {
  const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed =
      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, narrow), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
}

inline __m256i load4(const std::uint8_t* p, bool reversed) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return reversed ? _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)) : v;
}

inline void store4(std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// m[k][j] -> m[j][k] for an 8 x 8 matrix of 32-bit words.
inline void transpose8(__m256i m[8]) {
  __m256i t[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(m[i], m[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(m[i], m[i + 1]);
  }
  __m256i u[8];
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    m[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    m[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

template <int C>
void turn(const Turn& t, int rows, int cols) {
  const bool reversed = t.step_r < 0;
  for (int r0 = 0; r0 < rows; r0 += kTileRows) {
    const int r1 = r0 + kTileRows < rows ? r0 + kTileRows : rows;
    const int next_end = r1 + kTileRows < rows ? r1 + kTileRows : rows;
    const int next_bytes = (next_end - r1) * C;
    const NextRows next_rows(t, r1, next_end, cols, (cols + kTileCols - 1) / kTileCols);
    for (int k0 = 0, step = 0; k0 < cols; k0 += kTileCols, ++step) {
      const int k1 = k0 + kTileCols < cols ? k0 + kTileCols : cols;
      if (next_bytes > 0) {
        // Lowest address of the next band's pixels in each run of the tile.
        const std::uint8_t* next = t.first + (reversed ? next_end - 1 : r1) * t.step_r + k0 * t.step_k;
        for (int k = k0; k < k1; ++k, next += t.step_k) {
          prefetch_l2(next, next_bytes);
        }
        next_rows.prefetch(step);
      }
      for (int r = r0; r < r1; r += 8) {
        // Lowest address of the eight pixels r .. r + 7 in one source run.
        const std::int64_t run = (reversed ? r + 7 : r) * t.step_r;
        for (int k = k0; k < k1; k += 8) {
          __m256i m[8];
          for (int i = 0; i < 8; ++i) {
            const std::uint8_t* p = t.first + run + (k + i) * t.step_k;
            m[i] = C == 3 ? load3(p, reversed) : load4(p, reversed);
          }
          transpose8(m);
          std::uint8_t* out = t.dst + r * t.dst_row + std::int64_t{k} * C;
          for (int j = 0; j < 8; ++j, out += t.dst_row) {
            if (C == 3) {
              store3(out, m[j]);
            } else {
              store4(out, m[j]);
            }
          }
        }
      }
    }
  }
}

template <int C>
void reverse(const std::uint8_t* src, std::int64_t count, std::uint8_t* dst) {
  std::int64_t n = 0;
  for (; n + 8 <= count; n += 8) {
    const std::uint8_t* p = src + (count - 8 - n) * C;
    std::uint8_t* out = dst + n * C;
    if (C == 3) {
      store3(out, load3(p, true));
    } else {
      store4(out, load4(p, true));
    }
  }
  for (; n < count; ++n) {
    for (int c = 0; c < C; ++c) dst[n * C + c] = src[(count - 1 - n) * C + c];
  }
}

void reverse_bytes(const std::uint8_t* src, std::int64_t count, std::uint8_t* dst) {
  const __m256i mirror = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                          15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  std::int64_t n = 0;
  for (; n + 32 <= count; n += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + count - 32 - n));
    const __m256i r = _mm256_permute2x128_si256(_mm256_shuffle_epi8(v, mirror), _mm256_setzero_si256(), 0x01);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n), r);
  }
  for (; n < count; ++n) dst[n] = src[count - 1 - n];
}

bool reverse_avx2(const std::uint8_t* src, std::int64_t count, int channels, std::uint8_t* dst) {
  switch (channels) {
    case 1: reverse_bytes(src, count, dst); return true;
    case 3: reverse<3>(src, count, dst); return true;
    case 4: reverse<4>(src, count, dst); return true;
    default: return false;
  }
}

bool turn_blocks_avx2(const Turn& t, int rows, int cols) {
  if (t.channels == 3) {
    turn<3>(t, rows, cols);
    return true;
  }
  if (t.channels == 4) {
    turn<4>(t, rows, cols);
    return true;
  }
  return false;
}

}  // namespace

void fill_avx2(Ops* ops) {
  ops->blocks[1] = {8, turn_blocks_avx2};
  ops->reverse = reverse_avx2;
}

}  // namespace rotate
}  // namespace zol
