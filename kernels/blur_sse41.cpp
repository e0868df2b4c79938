#include "kernels/blur_simd.h"

namespace zol {
namespace blur {

void fill_sse41(RowOps* ops) { *ops = make_row_ops<simd::V128>(); }

}  // namespace blur
}  // namespace zol
