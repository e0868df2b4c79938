// SSE4.1 NV21 rows.

#include "kernels/yuv_simd.h"

namespace zol {
namespace yuv {

void fill_sse41(Ops* ops) { ops->rows = rows_simd<simd::V128>; }

}  // namespace yuv
}  // namespace zol
