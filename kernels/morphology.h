#ifndef ZOL_KERNELS_MORPHOLOGY_H
#define ZOL_KERNELS_MORPHOLOGY_H

// Internals of erosion and dilation. A pixel takes the key value when the
// key occurs within `reach` = size - 1 pixels of it in both directions
// inside the image; otherwise it keeps its source value. The square is
// separable: first a flag per pixel for "key within reach in its column",
// then per row "flag within reach", which decides the output.

#include <cstdint>

#include "kernels/cpu_features.h"

namespace zol {
namespace morph {

// Callers guarantee 1 <= size <= min(width, height), separate buffers and
// width x height < 2^31. dst is fully written.
using SquareOp = void (*)(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int size,
                          std::uint8_t key);

struct Ops {
  SquareOp key_square;
};

// Any size, in time independent of the size; defines the result.
void key_square_scalar(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int size,
                       std::uint8_t key);

void fill_scalar(Ops* ops);
void fill_sse41(Ops* ops);
void fill_avx2(Ops* ops);
void fill_avx512(Ops* ops);

// The table entry for a level (not checked against the CPU).
const Ops& ops_for(cpu::Level level);

// Whole entry: argument handling, then the square for the active level.
void apply(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int size, std::uint8_t key);

}  // namespace morph
}  // namespace zol

#endif
