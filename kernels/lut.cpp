/*
 * The scalar lookup and its dispatching entry point. The null SSE4.1 and AVX-512 fills make those
 * levels keep the scalar and AVX2 versions below them.
 */
#include "kernels/lut.h"

namespace zol {
namespace lut {
namespace {

void apply_scalar(const std::uint8_t* table, std::uint8_t* data, int count) {
  for (int i = 0; i < count; ++i) data[i] = table[data[i]];
}

}  // namespace

void fill_scalar(Ops* ops) { ops->apply = apply_scalar; }

const Ops& ops_for(cpu::Level level) {
  static const cpu::LevelTable<Ops> table(fill_scalar, nullptr, fill_avx2, nullptr, fill_avx512vbmi);
  return table[level];
}

}  // namespace lut

void apply_lut(const unsigned char* table256, unsigned char* data, int count) {
  // Null pointers or a count below 1 leave data untouched.
  if (table256 == nullptr || data == nullptr || count < 1) return;
  lut::ops_for(cpu::active_level()).apply(table256, data, count);
}

}  // namespace zol
