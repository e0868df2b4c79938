#ifndef ZOL_COMPOSE_ROWS_H
#define ZOL_COMPOSE_ROWS_H

// The per-row steps of the compositor, one set per instruction-set level.
// The scalar rows define the result; every other set computes the same
// bytes (integer steps, and float steps done in the same order).

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {
namespace compose {

// Background weight of a mask value: (255 - m)^2 / 256, 254 for m = 0.
// Squaring keeps the soft edge, whose colours are part person, from
// counting as much as clear background, and gives masks of 240 and more
// (all of the entry functions' person, which tops out at 254) no weight.
inline int background_weight(int m) {
  const int d = 255 - m;
  return (d * d) >> 8;
}

// The blend of every output byte: person byte p over background byte b
// with opacity m, rounded to nearest (halves up).
inline int blend_byte(int p, int b, int m) { return (p * m + b * (255 - m) + 127) / 255; }

// 16 bytes of a widened row, all taken from the 16 source bytes at
// `start`: dst[at + e] = ((256 - weight[e]) * src[start + first[e]] +
// weight[e] * src[start + second[e]] + 128) >> 8.
struct WidenRun {
  std::int32_t start;
  std::int32_t at;
  std::uint8_t first[16];
  std::uint8_t second[16];
  std::uint16_t weight[16];
};

struct RowOps {
  // Adds one frame row into the column sums: num[e] += frame[e] * w and
  // den[x] += w with w = background_weight(mask[x]), e = x * channels + c
  // (every byte, the fourth too).
  void (*accumulate)(const std::uint8_t* frame, const std::uint8_t* mask, int width, int channels,
                     std::uint32_t* num, std::uint32_t* den);
  // accumulate of two rows, the same sums.
  void (*accumulate2)(const std::uint8_t* frame0, const std::uint8_t* mask0, const std::uint8_t* frame1,
                      const std::uint8_t* mask1, int width, int channels, std::uint32_t* num, std::uint32_t* den);
  // One output row: background byte b = ((256 - t) * b0[e] + t * b1[e] + 128) >> 8,
  // then blend_byte(frame[e], b, mask[x]); the fourth byte of a 4-channel
  // pixel is frame's. out may be frame. t is 0..256.
  void (*blend)(const std::uint8_t* frame, const std::uint8_t* mask, const std::uint8_t* b0,
                const std::uint8_t* b1, int t, int width, int channels, std::uint8_t* out);
  // Horizontal blur of `count` floats from `padded` (the element's own
  // value at padded[radius]): w[0] * x + sum over k = 1..radius of
  // w[k] * (left + right), added in that order.
  void (*blur_horizontal)(const float* padded, float* out, int count, const float* w, int radius);
  // The same down a column: rows[radius] is the output row's own.
  void (*blur_vertical)(const float* const* rows, float* out, int count, const float* w, int radius);
  // A reduced row brought to full width, run by run; runs may overlap.
  void (*widen)(const std::uint8_t* src, const WidenRun* runs, int count, std::uint8_t* dst);
};

void accumulate_scalar(const std::uint8_t* frame, const std::uint8_t* mask, int width, int channels,
                       std::uint32_t* num, std::uint32_t* den);
void accumulate2_scalar(const std::uint8_t* frame0, const std::uint8_t* mask0, const std::uint8_t* frame1,
                        const std::uint8_t* mask1, int width, int channels, std::uint32_t* num, std::uint32_t* den);
void blend_scalar(const std::uint8_t* frame, const std::uint8_t* mask, const std::uint8_t* b0,
                  const std::uint8_t* b1, int t, int width, int channels, std::uint8_t* out);
void blur_horizontal_scalar(const float* padded, float* out, int count, const float* w, int radius);
void blur_vertical_scalar(const float* const* rows, float* out, int count, const float* w, int radius);
void widen_scalar(const std::uint8_t* src, const WidenRun* runs, int count, std::uint8_t* dst);

// Each level's fill overwrites what it has a variant of.
void fill_scalar(RowOps* ops);
void fill_sse41(RowOps* ops);
void fill_avx2(RowOps* ops);
void fill_avx512(RowOps* ops);

// The table entry for a level (not checked against the CPU).
const RowOps& ops_for(cpu::Level level);

}  // namespace compose
}  // namespace zol

#endif
