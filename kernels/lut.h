#ifndef ZOL_KERNELS_LUT_H
#define ZOL_KERNELS_LUT_H

// In-place lookup through a 256-entry byte table: data[i] = table[data[i]].
// Internal to the library (the engine's tone curve).

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {

void apply_lut(const unsigned char* table256, unsigned char* data, int count);

namespace lut {

struct Ops {
  void (*apply)(const std::uint8_t* table, std::uint8_t* data, int count);
};

// Below AVX2 the plain loop is the fastest (16-byte shuffles lose to it);
// AVX-512 without VBMI's byte permutes keeps the AVX2 version.
void fill_scalar(Ops* ops);
void fill_avx2(Ops* ops);
void fill_avx512vbmi(Ops* ops);

// The table entry for a level (not checked against the CPU).
const Ops& ops_for(cpu::Level level);

}  // namespace lut
}  // namespace zol

#endif
