#include "kernels/blur_simd.h"

namespace zol {
namespace blur {

RowOps row_ops_avx512() { return make_row_ops<V512, V256, V128>(); }

}  // namespace blur
}  // namespace zol
