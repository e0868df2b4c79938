// AVX2 NV21 rows.

#include "kernels/yuv_simd.h"

namespace zol {
namespace yuv {

void fill_avx2(Ops* ops) { ops->rows = rows_simd<simd::V256>; }

}  // namespace yuv
}  // namespace zol
