// AVX-512 rows of the compositor.

// GCC 12 flags the deliberately undefined pass-through operands inside its
// own AVX-512 intrinsics as maybe-uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "compose/rows_simd.h"

namespace zol {
namespace compose {

void fill_avx512(RowOps* ops) { fill_simd<simd::V512>(ops); }

}  // namespace compose
}  // namespace zol
