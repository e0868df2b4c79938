#include "kernels/blur_simd.h"

namespace zol {
namespace blur {

void fill_avx512(RowOps* ops) { *ops = make_row_ops<V512, V256, V128>(); }

}  // namespace blur
}  // namespace zol
