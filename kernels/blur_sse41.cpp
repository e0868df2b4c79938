#include "kernels/blur_simd.h"

namespace zol {
namespace blur {

RowOps row_ops_sse41() { return make_row_ops<V128>(); }

}  // namespace blur
}  // namespace zol
