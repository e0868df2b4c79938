#include "kernels/morphology_simd.h"

namespace zol {
namespace morph {

void fill_sse41(Ops* ops) { ops->key_square = key_square_simd<simd::V128>; }

}  // namespace morph
}  // namespace zol
