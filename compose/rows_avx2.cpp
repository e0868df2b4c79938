// AVX2 rows of the compositor.

#include "compose/rows_simd.h"

namespace zol {
namespace compose {

void fill_avx2(RowOps* ops) { fill_simd<simd::V256>(ops); }

}  // namespace compose
}  // namespace zol
