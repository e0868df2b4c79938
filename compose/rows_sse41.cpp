// SSE4.1 rows of the compositor.

#include "compose/rows_simd.h"

namespace zol {
namespace compose {

void fill_sse41(RowOps* ops) { fill_simd<simd::V128>(ops); }

}  // namespace compose
}  // namespace zol
