#include "kernels/blur_simd.h"

namespace zol {
namespace blur {

RowOps row_ops_avx2() { return make_row_ops<V256, V128>(); }

}  // namespace blur
}  // namespace zol
