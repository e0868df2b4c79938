#include "kernels/morphology_simd.h"

namespace zol {
namespace morph {

void key_square_sse41(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int size,
                      std::uint8_t key) {
  key_square_simd<M128>(src, dst, width, height, size, key);
}

}  // namespace morph
}  // namespace zol
