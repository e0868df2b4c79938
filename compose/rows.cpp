/*
 * Scalar row steps of the compositor, plus the table that hands out one RowOps per instruction-set
 * level. Accumulate adds mask-weighted colour sums per column, blend mixes two background rows and
 * lays the frame over them, the two blur passes apply a symmetric kernel, and widen interpolates
 * reduced rows to full width.
 */
#include "compose/rows.h"

namespace zol {
namespace compose {

void accumulate_scalar(const std::uint8_t* frame, const std::uint8_t* mask, int width, int channels,
                       std::uint32_t* num, std::uint32_t* den) {
  for (int x = 0; x < width; ++x) {
    // Mask 0 gives (255 * 255) >> 8 = 254.
    const std::uint32_t w = static_cast<std::uint32_t>(background_weight(mask[x]));
    den[x] += w;
    for (int c = 0; c < channels; ++c) num[x * channels + c] += frame[x * channels + c] * w;
  }
}

void accumulate2_scalar(const std::uint8_t* frame0, const std::uint8_t* mask0, const std::uint8_t* frame1,
                        const std::uint8_t* mask1, int width, int channels, std::uint32_t* num, std::uint32_t* den) {
  accumulate_scalar(frame0, mask0, width, channels, num, den);
  accumulate_scalar(frame1, mask1, width, channels, num, den);
}

void blend_scalar(const std::uint8_t* frame, const std::uint8_t* mask, const std::uint8_t* b0,
                  const std::uint8_t* b1, int t, int width, int channels, std::uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    const int m = mask[x];
    for (int c = 0; c < 3; ++c) {
      const int e = x * channels + c;
      // For example, t = 128 with b0 = 100 and b1 = 200 gives (12800 + 25600 + 128) >> 8 = 150.
      const int b = ((256 - t) * b0[e] + t * b1[e] + 128) >> 8;
      out[e] = static_cast<std::uint8_t>(blend_byte(frame[e], b, m));
    }
    // Alpha is copied, never blended.
    if (channels == 4) out[x * 4 + 3] = frame[x * 4 + 3];
  }
}

void blur_horizontal_scalar(const float* padded, float* out, int count, const float* w, int radius) {
  for (int i = 0; i < count; ++i) {
    // p is the element's own value, so padded needs radius readable slots on each side of the
    // count elements.
    const float* p = padded + i + radius;
    float v = w[0] * p[0];
    // The add order is fixed so the vector rows reproduce these floats exactly.
    for (int k = 1; k <= radius; ++k) v = v + w[k] * (p[-k] + p[k]);
    out[i] = v;
  }
}

void blur_vertical_scalar(const float* const* rows, float* out, int count, const float* w, int radius) {
  for (int i = 0; i < count; ++i) {
    float v = w[0] * rows[radius][i];
    for (int k = 1; k <= radius; ++k) v = v + w[k] * (rows[radius - k][i] + rows[radius + k][i]);
    out[i] = v;
  }
}

void widen_scalar(const std::uint8_t* src, const WidenRun* runs, int count, std::uint8_t* dst) {
  for (int k = 0; k < count; ++k) {
    const WidenRun& r = runs[k];
    const std::uint8_t* window = src + r.start;
    for (int e = 0; e < 16; ++e) {
      // t = 0 takes the first byte and t = 256 the second.
      const int t = r.weight[e];
      dst[r.at + e] = static_cast<std::uint8_t>(((256 - t) * window[r.first[e]] + t * window[r.second[e]] + 128) >> 8);
    }
  }
}

void fill_scalar(RowOps* ops) {
  ops->accumulate = accumulate_scalar;
  ops->accumulate2 = accumulate2_scalar;
  ops->blend = blend_scalar;
  ops->blur_horizontal = blur_horizontal_scalar;
  ops->blur_vertical = blur_vertical_scalar;
  ops->widen = widen_scalar;
}

const RowOps& ops_for(cpu::Level level) {
  // Each entry is built by that level's fill function.
  static const cpu::LevelTable<RowOps> table(fill_scalar, fill_sse41, fill_avx2, fill_avx512, nullptr);
  return table[level];
}

}  // namespace compose
}  // namespace zol
