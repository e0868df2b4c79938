#ifndef ZOL_KERNELS_CONVERT_H
#define ZOL_KERNELS_CONVERT_H

// Array conversions between bytes and floats, one set per instruction-set
// level. The scalar versions define every result.

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {
namespace convert {

// Static so that each instruction-set file keeps its own copy.
//
// Product truncated toward zero and saturated to 0..255; NaN gives 0. The
// comparisons are arranged so that NaN fails the first one.
static inline std::uint8_t to_byte(float product) {
  if (!(product > 0.0f)) return 0;
  if (product >= 255.0f) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(product));
}

struct Ops {
  void (*to_float)(const std::uint8_t* src, float* dst, int count, float scale);
  void (*to_bytes)(const float* src, std::uint8_t* dst, int count, float scale);
};

const Ops& ops_for(cpu::Level level);

void fill_scalar(Ops* ops);
void fill_sse41(Ops* ops);
void fill_avx2(Ops* ops);
void fill_avx512(Ops* ops);

}  // namespace convert
}  // namespace zol

#endif
