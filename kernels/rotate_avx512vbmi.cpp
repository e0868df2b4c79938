// AVX-512 quarter turns of 3-byte pixels in 16 x 16 pixel blocks. Each
// block is transposed as a 16 x 16 matrix of 32-bit words, with the
// widening of 3-byte pixels to words folded into the first transpose stage
// and the narrowing back into the last one (two-source byte permutes,
// AVX512-VBMI), so a block of 256 pixels costs 64 shuffles.

// GCC 12 (not clang) reports the undefined upper halves inside its own
// AVX-512 intrinsics as maybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstdint>

#include "kernels/rotate.h"

namespace zol {
namespace rotate {
namespace {

// Bands of kBand destination rows, that is kBand pixels of every source
// run: a band is turned 16 destination columns (16 source runs) at a time,
// while the same 16 runs' pixels of the next band are fetched into L2. A
// band's source lines and destination rows fit in L2 while it is worked, so
// every line is fetched once, and a camera frame, which arrives from
// memory, is fetched a whole band ahead of its use (measured on cold
// 1280 x 720 frames: about 1.3x faster than bands of 16 destination
// columns read from end to end with a short prefetch).
constexpr int kBand = 32;

// Byte indices of the two-source permutes (index + 64 picks the second
// source).
struct Indices {
  alignas(64) std::uint8_t low[2][64];   // [reversed] first stage, words 0 and 1 of each lane
  alignas(64) std::uint8_t high[2][64];  // [reversed] first stage, words 2 and 3 of each lane
  alignas(64) std::uint8_t even[64];     // last stage, lanes 0 and 2 of both sources, narrowed
  alignas(64) std::uint8_t odd[64];      // last stage, lanes 1 and 3 of both sources, narrowed
};

constexpr Indices make_indices() {
  Indices x{};
  // First stage: as unpacklo/hi_epi32 of two rows widened to words, word w
  // of lane L takes pixel 4L + w/2 (+2 for high) of row a (w even) or b.
  for (int rev = 0; rev < 2; ++rev) {
    for (int lane = 0; lane < 4; ++lane) {
      for (int w = 0; w < 4; ++w) {
        for (int c = 0; c < 4; ++c) {
          const int at = 16 * lane + 4 * w + c;
          const int source = (w & 1) ? 64 : 0;
          int lo = 4 * lane + w / 2, hi = 4 * lane + 2 + w / 2;
          if (rev) lo = 15 - lo, hi = 15 - hi;
          x.low[rev][at] = static_cast<std::uint8_t>(c < 3 ? source + 3 * lo + c : 0);
          x.high[rev][at] = static_cast<std::uint8_t>(c < 3 ? source + 3 * hi + c : 0);
        }
      }
    }
  }
  // Last stage: output lanes 0..3 are lane l (even) or l + 1 (odd) of
  // the first source, then of the second, each word cut to 3 bytes.
  for (int j = 0; j < 64; ++j) {
    if (j >= 48) continue;
    const int w = j / 3, c = j % 3, lane = w / 4;
    const int source = lane >= 2 ? 64 : 0;
    const int from = (lane & 1) ? 2 : 0;
    x.even[j] = static_cast<std::uint8_t>(source + from * 16 + (w % 4) * 4 + c);
    x.odd[j] = static_cast<std::uint8_t>(source + (from + 1) * 16 + (w % 4) * 4 + c);
  }
  return x;
}

constexpr Indices kIndices = make_indices();

// 48 bytes at p, no more, in the low 48 bytes of a vector.
inline __m512i load48(const std::uint8_t* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  return _mm512_inserti32x4(_mm512_castsi256_si512(lo), hi, 2);
}

inline void store48(std::uint8_t* p, __m512i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(v, 2));
}

struct Permutes {
  __m512i low, high, even, odd;
};

// One block: source runs at src + i * step_k (i = 0..15), 16 pixels each,
// become destination rows dst + j * dst_row.
inline void block(const std::uint8_t* src, std::int64_t step_k, std::uint8_t* dst, std::int64_t dst_row,
                  const Permutes& p) {
  __m512i t[16];
  for (int i = 0; i < 16; i += 2) {
    const __m512i a = load48(src + i * step_k);
    const __m512i b = load48(src + (i + 1) * step_k);
    t[i] = _mm512_permutex2var_epi8(a, p.low, b);
    t[i + 1] = _mm512_permutex2var_epi8(a, p.high, b);
  }
  __m512i u[16];
  for (int i = 0; i < 16; i += 4) {
    u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  // u[q + 4g] lane l holds words q of rows 4g..4g+3 for pixels 4l + q.
  for (int q = 0; q < 4; ++q) {
    const __m512i v0 = _mm512_shuffle_i32x4(u[q], u[q + 4], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[q], u[q + 4], 0xEE);
    const __m512i v2 = _mm512_shuffle_i32x4(u[q + 8], u[q + 12], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(u[q + 8], u[q + 12], 0xEE);
    store48(dst + (q + 0) * dst_row, _mm512_permutex2var_epi8(v0, p.even, v2));
    store48(dst + (q + 4) * dst_row, _mm512_permutex2var_epi8(v0, p.odd, v2));
    store48(dst + (q + 8) * dst_row, _mm512_permutex2var_epi8(v1, p.even, v3));
    store48(dst + (q + 12) * dst_row, _mm512_permutex2var_epi8(v1, p.odd, v3));
  }
}

void turn3(const Turn& t, int rows, int cols) {
  const bool reversed = t.step_r < 0;
  const Permutes p{_mm512_load_si512(kIndices.low[reversed ? 1 : 0]), _mm512_load_si512(kIndices.high[reversed ? 1 : 0]),
                   _mm512_load_si512(kIndices.even), _mm512_load_si512(kIndices.odd)};
  const int steps = cols / 16;
  for (int r0 = 0; r0 < rows; r0 += kBand) {
    const int r1 = r0 + kBand < rows ? r0 + kBand : rows;
    const int next_end = r1 + kBand < rows ? r1 + kBand : rows;
    const int next_bytes = (next_end - r1) * 3;
    const NextRows next_rows(t, r1, next_end, cols, steps);
    for (int k = 0, step = 0; k < cols; k += 16, ++step) {
      if (next_bytes > 0) {
        // Lowest address of the next band's pixels in each of the 16 runs.
        const std::uint8_t* next = t.first + (reversed ? next_end - 1 : r1) * t.step_r + k * t.step_k;
        for (int i = 0; i < 16; ++i, next += t.step_k) {
          prefetch_l2(next, next_bytes);
        }
        next_rows.prefetch(step);
      }
      for (int r = r0; r < r1; r += 16) {
        // Lowest address of the 16 pixels r .. r + 15 in one source run.
        const std::uint8_t* src = t.first + (reversed ? r + 15 : r) * t.step_r + k * t.step_k;
        block(src, t.step_k, t.dst + r * t.dst_row + std::int64_t{k} * 3, t.dst_row, p);
      }
    }
  }
}

bool turn_blocks(const Turn& t, int rows, int cols) {
  if (t.channels != 3) return false;
  turn3(t, rows, cols);
  return true;
}

}  // namespace

void fill_avx512vbmi(Ops* ops) { ops->blocks[0] = {16, turn_blocks}; }

}  // namespace rotate
}  // namespace zol
