#include "kernels/blur_simd.h"

namespace zol {
namespace blur {

void fill_avx2(RowOps* ops) { *ops = make_row_ops<simd::V256, simd::V128>(); }

}  // namespace blur
}  // namespace zol
