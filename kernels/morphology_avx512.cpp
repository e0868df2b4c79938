#include "kernels/morphology_simd.h"

namespace zol {
namespace morph {

void fill_avx512(Ops* ops) { ops->key_square = key_square_simd<M512, M256, M128>; }

}  // namespace morph
}  // namespace zol
