// AVX-512 row kernels of the resize family: sixteen destination pixels a
// step, gathered with one 32-bit load per pixel.

// GCC 12 flags the deliberately undefined pass-through operands inside its
// own AVX-512 intrinsics as maybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kernels/resize_simd.h"

namespace zol {
namespace resize {
namespace {

// Sixteen offsets, same four-byte reads at scale 1 as the AVX2 gather; this intrinsic takes the
// index vector before the base pointer.
inline __m512i gather(const std::uint8_t* row, const std::int32_t* offs) {
  const __m512i idx = _mm512_loadu_si512(offs);
  return _mm512_i32gather_epi32(idx, row, 1);
}

// The shift count comes from a register (8 * k), so one body serves every k; the mask zeroes the
// higher bytes.
inline __m512i byte_k(__m512i v, unsigned k) {
  return _mm512_and_si512(_mm512_srl_epi32(v, _mm_cvtsi32_si128(static_cast<int>(8 * k))), _mm512_set1_epi32(0xFF));
}

// Mirrors grey1_avx2 at sixteen pixels a step: separate multiplies, (p0 + p1) + p2, truncation; n
// = 20 leaves 4 pixels for the scalar tail.
void grey1_avx512(const std::uint8_t* row, const std::int32_t* offs, int n, std::uint8_t* dst) {
  const __m512 w0 = _mm512_set1_ps(0.299f);
  const __m512 w1 = _mm512_set1_ps(0.587f);
  const __m512 w2 = _mm512_set1_ps(0.114f);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i v = gather(row, offs + i);
    const __m512 p0 = _mm512_mul_ps(_mm512_cvtepi32_ps(byte_k(v, 0)), w0);
    const __m512 p1 = _mm512_mul_ps(_mm512_cvtepi32_ps(byte_k(v, 1)), w1);
    const __m512 p2 = _mm512_mul_ps(_mm512_cvtepi32_ps(byte_k(v, 2)), w2);
    const __m512 g = _mm512_add_ps(_mm512_add_ps(p0, p1), p2);
    simd::V512::store_i32_u8(dst + i, _mm512_cvttps_epi32(g));
  }
  for (; i < n; ++i) {
    const std::uint8_t* p = row + offs[i];
    dst[i] = grey(p[0], p[1], p[2]);
  }
}

// Bytes 0 to 2 of each lane become the three outputs; the fourth gathered byte is discarded.
void split3_avx512(const std::uint8_t* row, const std::int32_t* offs, int n, float* out0, float* out1,
                   float* out2) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i v = gather(row, offs + i);
    _mm512_storeu_ps(out0 + i, _mm512_cvtepi32_ps(byte_k(v, 0)));
    _mm512_storeu_ps(out1 + i, _mm512_cvtepi32_ps(byte_k(v, 1)));
    _mm512_storeu_ps(out2 + i, _mm512_cvtepi32_ps(byte_k(v, 2)));
  }
  for (; i < n; ++i) {
    const std::uint8_t* p = row + offs[i];
    out0[i] = static_cast<float>(p[0]);
    out1[i] = static_cast<float>(p[1]);
    out2[i] = static_cast<float>(p[2]);
  }
}

// Only byte 0 survives, yet each offset still needs four readable source bytes.
void widen1_avx512(const std::uint8_t* row, const std::int32_t* offs, int n, float* out) {
  int i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(out + i, _mm512_cvtepi32_ps(byte_k(gather(row, offs + i), 0)));
  for (; i < n; ++i) out[i] = static_cast<float>(row[offs[i]]);
}

// Sixteen columns from their left and right samples (one in the low byte of
// each 32-bit lane): fx * (b - a) + a.
inline __m512 lerp16(__m512i a, __m512i b, const float* fx) {
  // Integer difference first, then separate multiply and add, matching lerp_h byte for byte.
  const __m512 diff = _mm512_cvtepi32_ps(_mm512_sub_epi32(b, a));
  return _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(fx), diff), _mm512_cvtepi32_ps(a));
}

// Unaligned 16-byte load, used for each run's window.
inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// With a plan, each step fills the four 128-bit lanes from the windows of runs g to g + 3, where g
// = i / 4. i + 16 <= n keeps g + 3 below n / 4 runs: with n = 20 there are 5 runs, but only runs 0
// to 3 are shuffled and columns 16 to 19 use the scalar tail. The shuffle stays within each
// 128-bit lane, so the 64 pick bytes from 16 * g line up with the four windows. Without a plan,
// two gathers per sixteen columns fetch the left and right samples.
void lerp_row_avx512(const std::uint8_t* row, const LerpColumns& cols, float* out) {
  const int n = cols.count;
  int i = 0;
  if (cols.window != nullptr) {
    // Four runs of four columns a step, each shuffled out of its own 16 bytes.
    for (; i + 16 <= n; i += 16) {
      const int g = i / 4;
      __m512i bytes = _mm512_castsi128_si512(load16(row + cols.window[g]));
      bytes = _mm512_inserti32x4(bytes, load16(row + cols.window[g + 1]), 1);
      bytes = _mm512_inserti32x4(bytes, load16(row + cols.window[g + 2]), 2);
      bytes = _mm512_inserti32x4(bytes, load16(row + cols.window[g + 3]), 3);
      const __m512i a = _mm512_shuffle_epi8(bytes, _mm512_loadu_si512(cols.pick_left + 16 * g));
      const __m512i b = _mm512_shuffle_epi8(bytes, _mm512_loadu_si512(cols.pick_right + 16 * g));
      _mm512_storeu_ps(out + i, lerp16(a, b, cols.fraction + i));
    }
  } else {
    for (; i + 16 <= n; i += 16) {
      const __m512i a = byte_k(gather(row, cols.left + i), 0);
      const __m512i b = byte_k(gather(row, cols.right + i), 0);
      _mm512_storeu_ps(out + i, lerp16(a, b, cols.fraction + i));
    }
  }
  for (; i < n; ++i) out[i] = lerp_h(row[cols.left[i]], row[cols.right[i]], cols.fraction[i]);
}

}  // namespace

// Replaces all five entries; blend_rows comes from the shared template at the 512-bit width.
void fill_avx512(Ops* ops) {
  ops->grey1 = grey1_avx512;
  ops->split3 = split3_avx512;
  ops->widen1 = widen1_avx512;
  ops->lerp_row = lerp_row_avx512;
  ops->blend_rows = blend_rows_simd<simd::V512>;
}

}  // namespace resize
}  // namespace zol
