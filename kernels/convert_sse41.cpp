// SSE4.1 array conversions.

#include "kernels/convert_simd.h"

namespace zol {
namespace convert {

void fill_sse41(Ops* ops) { fill_simd<simd::V128>(ops); }

}  // namespace convert
}  // namespace zol
