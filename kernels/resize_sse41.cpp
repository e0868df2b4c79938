// SSE4.1 row kernels of the resize family. Without a gather instruction the
// table-driven loads stay scalar; the vertical bilinear step vectorises.

#include "kernels/resize_simd.h"

namespace zol {
namespace resize {

void fill_sse41(Ops* ops) { ops->blend_rows = blend_rows_simd<simd::V128>; }

}  // namespace resize
}  // namespace zol
