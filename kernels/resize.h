#ifndef ZOL_KERNELS_RESIZE_H
#define ZOL_KERNELS_RESIZE_H

// Row kernels behind the resize templates, one table of them per
// instruction-set level. The scalar functions define every result; the
// vector ones must produce the same bytes.

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {
namespace resize {

// The helpers below are static so that each instruction-set file keeps its
// own copy: a shared inline copy compiled with wider instructions could be
// picked by the linker for the scalar path.

// Grey weights: single-precision constants, products rounded one by one.
static inline std::uint8_t grey(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2) {
  const float g = (static_cast<float>(p0) * 0.299f + static_cast<float>(p1) * 0.587f) + static_cast<float>(p2) * 0.114f;
  return static_cast<std::uint8_t>(static_cast<int>(g));
}

// One horizontally interpolated sample: fx * (b - a) + a, difference taken
// in integers.
static inline float lerp_h(std::uint8_t a, std::uint8_t b, float fx) {
  return fx * static_cast<float>(static_cast<int>(b) - static_cast<int>(a)) + static_cast<float>(a);
}

// The vertical step: upper + fy * (lower - upper), truncated. The value
// stays within 0..255 for inputs in that range.
static inline std::uint8_t lerp_v(float upper, float lower, float fy) {
  return static_cast<std::uint8_t>(static_cast<int>(upper + fy * (lower - upper)));
}

// In every gathering row kernel below, `offs` holds byte offsets from `row`
// and the vector versions may read four bytes at each of them: the caller
// only passes entries for which those bytes lie inside the source.
// Column tables of the bilinear kernel. When every run of four consecutive
// destination columns reads inside 16 source bytes (any enlargement, and
// reductions up to about four times), a shuffle plan is added: run g reads
// the 16 bytes from `window[g]`, and `pick_left` / `pick_right` hold its 16
// byte-shuffle indices that put the left and right samples into the low
// byte of four 32-bit lanes (the other indices are 0x80, giving zero).
struct LerpColumns {
  const std::int32_t* left;
  const std::int32_t* right;
  const float* fraction;
  int count;
  const std::int32_t* window;  // null without a plan
  const std::uint8_t* pick_left;
  const std::uint8_t* pick_right;
};

constexpr int kRowSlack = 16;

struct Ops {
  // Grey value of the three bytes at each offset into dst[i].
  void (*grey1)(const std::uint8_t* row, const std::int32_t* offs, int n, std::uint8_t* dst);
  // out_k[i] = (float)row[offs[i] + k] for k = 0, 1, 2.
  void (*split3)(const std::uint8_t* row, const std::int32_t* offs, int n, float* out0, float* out1, float* out2);
  // out[i] = (float)row[offs[i]].
  void (*widen1)(const std::uint8_t* row, const std::int32_t* offs, int n, float* out);
  // Horizontal bilinear step over a source row: out[i] = lerp_h(row[left[i]],
  // row[right[i]], fx[i]). The row is followed by at least kRowSlack
  // readable bytes.
  void (*lerp_row)(const std::uint8_t* row, const LerpColumns& cols, float* out);
  // Vertical bilinear step: dst[i] = lerp_v(upper[i], lower[i], fy).
  void (*blend_rows)(const float* upper, const float* lower, float fy, int n, std::uint8_t* dst);
};

// zol_resize_bilinear_1channel_0_255 of a 1-channel byte image, with every
// finished destination row looked up in `table` (256 bytes, or null for
// none) and then copied to the same row of `copy` (or null for no copy)
// while it is still in cache. Arguments are not checked: src_width,
// src_height, dst_width and dst_height are at least 1.
void bilinear_mapped(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
                     int dst_height, const std::uint8_t* table, std::uint8_t* copy);

// The table for one level; levels without their own version of a row
// kernel use the next lower one.
const Ops& ops_for(cpu::Level level);

// Per-level overrides, applied in order from the scalar table upwards.
void fill_scalar(Ops* ops);
void fill_sse41(Ops* ops);
void fill_avx2(Ops* ops);
void fill_avx512(Ops* ops);

}  // namespace resize
}  // namespace zol

#endif
