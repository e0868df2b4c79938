// AVX-512 array conversions.

// GCC 12 flags the deliberately undefined pass-through operands inside its
// own AVX-512 intrinsics as maybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kernels/convert_simd.h"

namespace zol {
namespace convert {

void fill_avx512(Ops* ops) { fill_simd<simd::V512>(ops); }

}  // namespace convert
}  // namespace zol
