#include "kernels/blur_simd.h"

namespace zol {
namespace blur {

void fill_avx512(RowOps* ops) { *ops = make_row_ops<simd::V512, simd::V256, simd::V128>(); }

}  // namespace blur
}  // namespace zol
