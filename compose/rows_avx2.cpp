// AVX2 rows of the compositor.

#include "compose/rows_simd.h"

namespace zol {
namespace compose {

void fill_avx2(RowOps* ops) { fill_simd<W256, B256>(ops); }

}  // namespace compose
}  // namespace zol
