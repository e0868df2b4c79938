#ifndef ZOL_KERNELS_LUT_H
#define ZOL_KERNELS_LUT_H

// In-place lookup through a 256-entry byte table: data[i] = table[data[i]].
// Internal to the library (the engine's tone curve).

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {

void apply_lut(const unsigned char* table256, unsigned char* data, int count);

namespace lut {

using LutFn = void (*)(const std::uint8_t* table, std::uint8_t* data, int count);

// The version for a level; the AVX-512 one needs VBMI's byte permutes and
// falls back to AVX2 on processors without them. Below AVX2 the plain loop
// is the fastest (16-byte shuffles lose to it).
LutFn lut_for(cpu::Level level);

void apply_scalar(const std::uint8_t* table, std::uint8_t* data, int count);
void apply_avx2(const std::uint8_t* table, std::uint8_t* data, int count);
void apply_avx512vbmi(const std::uint8_t* table, std::uint8_t* data, int count);

}  // namespace lut
}  // namespace zol

#endif
