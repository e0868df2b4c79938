// AVX-512 NV21 rows.

// GCC 12 flags the deliberately undefined pass-through operands inside its
// own AVX-512 intrinsics as maybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kernels/yuv_simd.h"

namespace zol {
namespace yuv {

void fill_avx512(Ops* ops) { ops->rows = rows_simd<simd::V512>; }

}  // namespace yuv
}  // namespace zol
