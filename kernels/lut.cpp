#include "kernels/lut.h"

namespace zol {
namespace lut {

void apply_scalar(const std::uint8_t* table, std::uint8_t* data, int count) {
  for (int i = 0; i < count; ++i) data[i] = table[data[i]];
}

LutFn lut_for(cpu::Level level) {
  if (level >= cpu::kAVX512 && cpu::has_avx512vbmi()) return apply_avx512vbmi;
  if (level >= cpu::kAVX2) return apply_avx2;
  return apply_scalar;
}

}  // namespace lut

void apply_lut(const unsigned char* table256, unsigned char* data, int count) {
  if (table256 == nullptr || data == nullptr || count < 1) return;
  lut::lut_for(cpu::active_level())(table256, data, count);
}

}  // namespace zol
