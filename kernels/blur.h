#ifndef ZOL_KERNELS_BLUR_H
#define ZOL_KERNELS_BLUR_H

// Internals of the separable Gaussian blur: kernel construction and the
// per-row passes, one set per instruction-set level. Every set computes
// exactly the values of the scalar rows.

#include <cstdint>

#include "kernels/cpu_features.h"
#include "zol/kernels.h"

namespace zol {
namespace blur {

constexpr int kMaxTaps = 256;
// Border-table room: (taps - 1) x channels entries at most.
constexpr int kMaxBorderEntries = 768;

// Number of taps for the arguments, or ZOL_RET_ERR_KERNEL_SIZE. `is_float`
// selects the float element type (radius factor 4 instead of 3).
ZOL_RET kernel_size(bool is_float, int ksize, float sigma, int* taps);

// The three forms of the kernel for `taps` taps (sigma may be NaN: the
// sigma derived from the size is used then). `fixed` may be null.
void make_kernel(int taps, float sigma, double* exact, float* single, std::uint16_t* fixed);

// Horizontal pass: `count` elements from the padded row `padded` (the
// element's own pixel at tap `radius`), taps `channels` elements apart.
using HorizontalU8 = void (*)(const std::uint8_t* padded, std::uint8_t* out, int count, int channels,
                              const std::uint16_t* weights, int taps);
using HorizontalF32 = void (*)(const float* padded, float* out, int count, int channels, const float* weights,
                               int taps);
// Vertical pass over `taps` filtered rows (rows[radius] is the output row's
// own); symmetric taps are folded.
using VerticalU8 = void (*)(const std::uint8_t* const* rows, std::uint8_t* out, int count,
                            const std::uint16_t* weights, int taps);
// The float output row need not be 4-byte aligned.
using VerticalF32 = void (*)(const float* const* rows, void* out, int count, const float* weights, int taps);

struct RowOps {
  HorizontalU8 horizontal_u8;
  VerticalU8 vertical_u8;
  HorizontalF32 horizontal_f32;
  VerticalF32 vertical_f32;
};

// The scalar rows define the result.
void horizontal_u8_scalar(const std::uint8_t* padded, std::uint8_t* out, int count, int channels,
                          const std::uint16_t* weights, int taps);
void vertical_u8_scalar(const std::uint8_t* const* rows, std::uint8_t* out, int count,
                        const std::uint16_t* weights, int taps);
void horizontal_f32_scalar(const float* padded, float* out, int count, int channels, const float* weights,
                           int taps);
void vertical_f32_scalar(const float* const* rows, void* out, int count, const float* weights, int taps);

void fill_scalar(RowOps* ops);
void fill_sse41(RowOps* ops);
void fill_avx2(RowOps* ops);
void fill_avx512(RowOps* ops);

// The table entry for a level (not checked against the CPU).
const RowOps& ops_for(cpu::Level level);

}  // namespace blur
}  // namespace zol

#endif
