// AVX2 array conversions.

#include "kernels/convert_simd.h"

namespace zol {
namespace convert {

void fill_avx2(Ops* ops) { fill_simd<simd::V256>(ops); }

}  // namespace convert
}  // namespace zol
