#ifndef ZOL_COMPOSE_ROWS_SIMD_H
#define ZOL_COMPOSE_ROWS_SIMD_H

// Vector rows of the compositor, written once over the vector wrappers of
// kernels/simd/ and compiled in each instruction-set file with that file's
// flags. Everything has internal linkage, so the per-level copies never
// meet at link time.
//
// Bytes are worked in 16-bit lanes, where every intermediate of the
// scalar rows fits: a blend sum is at most 255 * 255 + 127 and a bilinear
// sum at most 256 * 255 + 128. Division by 255 is the exact
// (x * 0x8081) >> 23 of every 16-bit x. Float rows add in the scalar
// order, lane by lane. Rows are worked in whole runs of pixels; the pixels
// after the last whole run go to the scalar rows, so every byte is the
// scalar byte.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "compose/rows.h"
#include "kernels/simd/v512.h"

namespace zol {
namespace compose {
namespace {

// Pixels a run holds, and runs per block of scratch on the stack.
constexpr int kRun = 32;
constexpr int kBlockPixels = 2 * kRun;

// Per-pixel bytes repeated for each channel byte: 16 pixels into 48 (3
// channels) or 64 (4 channels) bytes; `fourth` is ORed into every fourth
// byte of a 4-channel pixel.
inline void spread16(const std::uint8_t* src, int channels, __m128i fourth, std::uint8_t* dst) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  __m128i* d = reinterpret_cast<__m128i*>(dst);
  if (channels == 3) {
    _mm_storeu_si128(d, _mm_shuffle_epi8(v, _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5)));
    _mm_storeu_si128(d + 1, _mm_shuffle_epi8(v, _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10)));
    _mm_storeu_si128(d + 2,
                     _mm_shuffle_epi8(v, _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)));
  } else {
    for (int q = 0; q < 4; ++q) {
      const char b = static_cast<char>(4 * q);
      const __m128i index = _mm_setr_epi8(b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 2, b + 2, b + 2, b + 2,
                                          b + 3, b + 3, b + 3, b + 3);
      _mm_storeu_si128(d + q, _mm_or_si128(_mm_shuffle_epi8(v, index), fourth));
    }
  }
}

// What a run of mask bytes (a multiple of 16) holds: 0 only background,
// 1 only person (255), 2 anything else.
inline int run_kind(const std::uint8_t* mask, int count) {
  __m128i any = _mm_setzero_si128();
  __m128i all = _mm_set1_epi8(-1);
  for (int i = 0; i < count; i += 16) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    any = _mm_or_si128(any, m);
    all = _mm_and_si128(all, m);
  }
  if (_mm_testz_si128(any, any)) return 0;
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) == 0xFFFF) return 1;
  return 2;
}

template <typename V>
void accumulate_simd(const std::uint8_t* frame, const std::uint8_t* mask, int width, int channels,
                     std::uint32_t* num, std::uint32_t* den) {
  alignas(64) std::uint8_t weight[kBlockPixels];
  alignas(64) std::uint8_t spread[kBlockPixels * 4];
  const int whole = width / kRun * kRun;
  const typename V::I v255 = V::set16(255);
  for (int x0 = 0; x0 < whole; x0 += kBlockPixels) {
    const int n = whole - x0 < kBlockPixels ? whole - x0 : kBlockPixels;
    // background_weight of each mask byte, into den and `weight`.
    for (int i = 0; i < n; i += V::kI16) {
      const typename V::I d = V::sub16(v255, V::load_u8_u16(mask + x0 + i));
      const typename V::I w = V::template srli16<8>(V::mul16(d, d));
      V::add_u16_to(den + x0 + i, w);
      V::store_u16_u8(weight + i, w);
    }
    // Inside the person nothing counts.
    if (run_kind(weight, n) == 0) continue;
    for (int i = 0; i < n; i += 16) spread16(weight + i, channels, _mm_setzero_si128(), spread + i * channels);
    const std::uint8_t* f = frame + x0 * channels;
    std::uint32_t* sums = num + x0 * channels;
    for (int e = 0; e < n * channels; e += V::kI16) {
      V::add_u16_to(sums + e, V::mul16(V::load_u8_u16(f + e), V::load_u8_u16(spread + e)));
    }
  }
  if (whole < width) {
    accumulate_scalar(frame + whole * channels, mask + whole, width - whole, channels, num + whole * channels,
                      den + whole);
  }
}

// Two rows in one pass: the products of both rows are added in pairs
// (16-bit multiply-add into 32 bits), halving the work on the sums.
template <typename V>
void accumulate2_simd(const std::uint8_t* frame0, const std::uint8_t* mask0, const std::uint8_t* frame1,
                      const std::uint8_t* mask1, int width, int channels, std::uint32_t* num, std::uint32_t* den) {
  alignas(64) std::uint8_t weight[2][kBlockPixels];
  alignas(64) std::uint8_t spread[2][kBlockPixels * 4];
  const int whole = width / kRun * kRun;
  const typename V::I v255 = V::set16(255);
  for (int x0 = 0; x0 < whole; x0 += kBlockPixels) {
    const int n = whole - x0 < kBlockPixels ? whole - x0 : kBlockPixels;
    for (int i = 0; i < n; i += V::kI16) {
      const typename V::I d0 = V::sub16(v255, V::load_u8_u16(mask0 + x0 + i));
      const typename V::I d1 = V::sub16(v255, V::load_u8_u16(mask1 + x0 + i));
      const typename V::I w0 = V::template srli16<8>(V::mul16(d0, d0));
      const typename V::I w1 = V::template srli16<8>(V::mul16(d1, d1));
      V::add_u16_to(den + x0 + i, V::add16(w0, w1));
      V::store_u16_u8(weight[0] + i, w0);
      V::store_u16_u8(weight[1] + i, w1);
    }
    if (run_kind(weight[0], n) == 0 && run_kind(weight[1], n) == 0) continue;
    for (int r = 0; r < 2; ++r) {
      for (int i = 0; i < n; i += 16) spread16(weight[r] + i, channels, _mm_setzero_si128(), spread[r] + i * channels);
    }
    const std::uint8_t* f0 = frame0 + x0 * channels;
    const std::uint8_t* f1 = frame1 + x0 * channels;
    std::uint32_t* sums = num + x0 * channels;
    for (int e = 0; e < n * channels; e += V::kI16) {
      V::add_pairs_to(sums + e, V::load_u8_u16(f0 + e), V::load_u8_u16(f1 + e), V::load_u8_u16(spread[0] + e), V::load_u8_u16(spread[1] + e));
    }
  }
  if (whole < width) {
    const int at = whole * channels;
    accumulate2_scalar(frame0 + at, mask0 + whole, frame1 + at, mask1 + whole, width - whole, channels, num + at,
                       den + whole);
  }
}

// The mask bytes of a run of V::kBytes pixels repeated for each channel
// byte, one vector of it at a time: vector k takes, in each 128-bit lane,
// the 16 mask bytes from a 4-byte boundary at or before its first pixel
// (a 32-bit permute) and picks its bytes from those (a byte shuffle).
template <typename V>
struct Spread {
  alignas(64) std::int32_t lanes[2][4][V::kBytes / 4];
  alignas(64) std::uint8_t bytes[2][4][V::kBytes];
  Spread() {
    for (int channels = 3; channels <= 4; ++channels) {
      for (int k = 0; k < channels; ++k) {
        for (int lane = 0; lane < V::kBytes / 16; ++lane) {
          const int first = (k * V::kBytes + 16 * lane) / channels;  // first pixel of the lane
          // A single lane holds the whole run and is not permuted.
          const int word = V::kBytes == 16 ? 0 : first / 4;
          for (int i = 0; i < 4; ++i) lanes[channels - 3][k][4 * lane + i] = word + i;
          for (int j = 0; j < 16; ++j) {
            const int pixel = (k * V::kBytes + 16 * lane + j) / channels;
            bytes[channels - 3][k][16 * lane + j] = static_cast<std::uint8_t>(pixel - 4 * word);
          }
        }
      }
    }
  }
  static const Spread& get() {
    static const Spread table;
    return table;
  }
};

// Rows are worked in runs of V::kBytes pixels, whose bytes are a whole
// number of vectors for 3 and 4 channels alike. A run of background only
// takes the background bytes (the blend of opacity 0), a run of person
// only the frame's (opacity 255).
template <typename V>
void blend_simd(const std::uint8_t* frame, const std::uint8_t* mask, const std::uint8_t* b0, const std::uint8_t* b1,
                int t, int width, int channels, std::uint8_t* out) {
  constexpr int kPixels = V::kBytes;
  const Spread<V>& spread = Spread<V>::get();
  typename V::I lanes[4];
  typename V::I picks[4];
  for (int k = 0; k < channels; ++k) {
    lanes[k] = V::load(reinterpret_cast<const std::uint8_t*>(spread.lanes[channels - 3][k]));
    picks[k] = V::load(spread.bytes[channels - 3][k]);
  }
  const int whole = width / kPixels * kPixels;
  const int run_bytes = kPixels * channels;
  const typename V::I v255 = V::set16(255);
  const typename V::I v127 = V::set16(127);
  const typename V::I v128 = V::set16(128);
  const typename V::I t1 = V::set16(t);
  const typename V::I t0 = V::set16(256 - t);
  const typename V::I inverse = V::set16(0x8081);
  // The fourth byte of a 4-channel pixel is the frame's: opacity 255.
  const typename V::I fourth = channels == 4 ? V::set32(0xFF000000u) : V::zero();
  auto background = [&](int at) {
    const typename V::I b = V::load(b0 + at);
    if (t == 0) return b;
    const typename V::I c = V::load(b1 + at);
    const typename V::I l = V::template srli16<8>(V::add16(V::add16(V::mul16(V::lo8(b), t0), V::mul16(V::lo8(c), t1)), v128));
    const typename V::I h = V::template srli16<8>(V::add16(V::add16(V::mul16(V::hi8(b), t0), V::mul16(V::hi8(c), t1)), v128));
    return V::packus16(l, h);
  };
  for (int x0 = 0; x0 < whole; x0 += kPixels) {
    const int offset = x0 * channels;
    const int kind = run_kind(mask + x0, kPixels);
    if (kind == 1) {
      if (out != frame) std::memcpy(out + offset, frame + offset, static_cast<std::size_t>(run_bytes));
      continue;
    }
    if (kind == 0) {
      for (int e = 0; e < run_bytes; e += V::kBytes) {
        const int at = offset + e;
        V::store(out + at, V::or_(V::andnot(fourth, background(at)), V::and_(fourth, V::load(frame + at))));
      }
      continue;
    }
    const typename V::I run = V::load(mask + x0);
    for (int k = 0; k < channels; ++k) {
      const int at = offset + k * V::kBytes;
      const typename V::I b = background(at);
      const typename V::I m = V::or_(V::shuffle8(V::permute32(run, lanes[k]), picks[k]), fourth);
      const typename V::I p = V::load(frame + at);
      const typename V::I ml = V::lo8(m);
      const typename V::I mh = V::hi8(m);
      const typename V::I l = V::add16(V::add16(V::mul16(V::lo8(p), ml), V::mul16(V::lo8(b), V::sub16(v255, ml))), v127);
      const typename V::I h = V::add16(V::add16(V::mul16(V::hi8(p), mh), V::mul16(V::hi8(b), V::sub16(v255, mh))), v127);
      V::store(out + at, V::packus16(V::template srli16<7>(V::mulhi_u16(l, inverse)), V::template srli16<7>(V::mulhi_u16(h, inverse))));
    }
  }
  if (whole < width) {
    const int at = whole * channels;
    blend_scalar(frame + at, mask + whole, b0 + at, b1 + at, t, width - whole, channels, out + at);
  }
}

template <typename V>
void blur_horizontal_simd(const float* padded, float* out, int count, const float* w, int radius) {
  const int whole = count / V::kF32 * V::kF32;
  for (int i = 0; i < whole; i += V::kF32) {
    const float* p = padded + i + radius;
    typename V::F v = V::mulf(V::setf(w[0]), V::loadf(p));
    for (int k = 1; k <= radius; ++k) v = V::addf(v, V::mulf(V::setf(w[k]), V::addf(V::loadf(p - k), V::loadf(p + k))));
    V::storef(out + i, v);
  }
  if (whole < count) blur_horizontal_scalar(padded + whole, out + whole, count - whole, w, radius);
}

template <typename V>
void blur_vertical_simd(const float* const* rows, float* out, int count, const float* w, int radius) {
  const int whole = count / V::kF32 * V::kF32;
  for (int i = 0; i < whole; i += V::kF32) {
    typename V::F v = V::mulf(V::setf(w[0]), V::loadf(rows[radius] + i));
    for (int k = 1; k <= radius; ++k) {
      v = V::addf(v, V::mulf(V::setf(w[k]), V::addf(V::loadf(rows[radius - k] + i), V::loadf(rows[radius + k] + i))));
    }
    V::storef(out + i, v);
  }
  for (int i = whole; i < count; ++i) {
    float v = w[0] * rows[radius][i];
    for (int k = 1; k <= radius; ++k) v = v + w[k] * (rows[radius - k][i] + rows[radius + k][i]);
    out[i] = v;
  }
}

// Every level widens 16 bytes at a time: a byte shuffle picks both
// neighbours from the run's window.
inline void widen_simd(const std::uint8_t* src, const WidenRun* runs, int count, std::uint8_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v256 = _mm_set1_epi16(256);
  const __m128i v128 = _mm_set1_epi16(128);
  for (int k = 0; k < count; ++k) {
    const WidenRun& r = runs[k];
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r.start));
    const __m128i a = _mm_shuffle_epi8(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.first)));
    const __m128i b = _mm_shuffle_epi8(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.second)));
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.weight + 8 * h));
      const __m128i a16 = h == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero);
      const __m128i b16 = h == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(v256, t), a16), _mm_mullo_epi16(t, b16)), v128);
      half[h] = _mm_srli_epi16(sum, 8);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r.at), _mm_packus_epi16(half[0], half[1]));
  }
}

template <typename V>
void fill_simd(RowOps* ops) {
  ops->accumulate = accumulate_simd<V>;
  ops->accumulate2 = accumulate2_simd<V>;
  ops->blend = blend_simd<V>;
  ops->blur_horizontal = blur_horizontal_simd<V>;
  ops->blur_vertical = blur_vertical_simd<V>;
  ops->widen = widen_simd;
}

}  // namespace
}  // namespace compose
}  // namespace zol

#endif
