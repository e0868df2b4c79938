// Conversions between byte and float arrays.

#include <cstdint>

#include "kernels/convert.h"
#include "zol/kernels.h"

namespace zol {
namespace convert {
namespace {

void to_float_scalar(const std::uint8_t* src, float* dst, int count, float scale) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

void to_bytes_scalar(const float* src, std::uint8_t* dst, int count, float scale) {
  for (int i = 0; i < count; ++i) dst[i] = to_byte(src[i] * scale);
}

}  // namespace

void fill_scalar(Ops* ops) {
  ops->to_float = to_float_scalar;
  ops->to_bytes = to_bytes_scalar;
}

const Ops& ops_for(cpu::Level level) {
  static const cpu::LevelTable<Ops> tables(fill_scalar, fill_sse41, fill_avx2, fill_avx512, nullptr);
  return tables[level];
}

}  // namespace convert

namespace {

// Float arrays are kept below 2^31 bytes, like every buffer the kernels
// touch; larger ones are left alone.
bool usable(const void* src, const void* dst, int count) {
  return src != nullptr && dst != nullptr && count > 0 && count < (1 << 29);
}

}  // namespace

void uint8_to_float32(unsigned char* src, float* dst, int count, float scale) {
  if (!usable(src, dst, count)) return;
  convert::ops_for(cpu::active_level()).to_float(src, dst, count, scale);
}

void float32_to_uint8(float* src, unsigned char* dst, int count, float scale) {
  if (!usable(src, dst, count)) return;
  convert::ops_for(cpu::active_level()).to_bytes(src, dst, count, scale);
}

// Same contract as float32_to_uint8, including products outside 0..255:
// both follow one saturating rule on every path.
void float32_to_uint8_1(float* src, unsigned char* dst, int count, float scale) {
  if (!usable(src, dst, count)) return;
  convert::ops_for(cpu::active_level()).to_bytes(src, dst, count, scale);
}

}  // namespace zol
