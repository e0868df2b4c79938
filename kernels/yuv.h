#ifndef ZOL_KERNELS_YUV_H
#define ZOL_KERNELS_YUV_H

// NV21 to planar RGB, BT.601 limited range in 20-bit fixed point, one row
// kernel per instruction-set level. The scalar version defines the result.

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {
namespace yuv {

// Coefficients: round-down of c * 2^20.
constexpr std::int32_t kY = 1220542;   // 1.164
constexpr std::int32_t kRV = 1673527;  // 1.596
constexpr std::int32_t kGV = 852492;   // 0.813
constexpr std::int32_t kGU = 409993;   // 0.391
constexpr std::int32_t kBU = 2116026;  // 2.018
constexpr std::int32_t kHalf = 1 << 19;

static inline std::uint8_t clamp_byte(std::int32_t x) {
  return static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}

// One pixel. Every intermediate stays well inside 32 bits (below 2^30 in
// magnitude for any byte inputs).
static inline void pixel(std::uint8_t y_byte, std::uint8_t v_byte, std::uint8_t u_byte, std::uint8_t* r,
                         std::uint8_t* g, std::uint8_t* b) {
  const std::int32_t y = y_byte > 16 ? y_byte - 16 : 0;
  const std::int32_t v = v_byte - 128;
  const std::int32_t u = u_byte - 128;
  const std::int32_t luma = kY * y + kHalf;
  *r = clamp_byte((luma + kRV * v) >> 20);
  *g = clamp_byte((luma - kGV * v - kGU * u) >> 20);
  *b = clamp_byte((luma + kBU * u) >> 20);
}

// Pixels x0 .. width - 1 of one row, chroma groups read at chroma[2 * (x / 2)].
static inline void row_tail(const std::uint8_t* luma, const std::uint8_t* chroma, int x0, int width,
                            std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
  for (int x = x0; x < width; ++x) {
    const std::uint8_t* group = chroma + 2 * (x / 2);
    pixel(luma[x], group[0], group[1], r + x, g + x, b + x);
  }
}

// The two luma rows that share one chroma row; `luma1` is null for the last
// row of an odd height. Out: per row, three plane rows. Reads only the
// `width` bytes of each luma row and the first `width` (rounded up to even)
// bytes of the chroma row.
struct RowPair {
  const std::uint8_t* luma0;
  const std::uint8_t* luma1;
  const std::uint8_t* chroma;
  std::uint8_t* out0[3];
  std::uint8_t* out1[3];
};

struct Ops {
  void (*rows)(const RowPair& rows, int width);
};

void fill_scalar(Ops* ops);
void fill_sse41(Ops* ops);
void fill_avx2(Ops* ops);
void fill_avx512(Ops* ops);

// The table entry for a level (not checked against the CPU).
const Ops& ops_for(cpu::Level level);

}  // namespace yuv
}  // namespace zol

#endif
