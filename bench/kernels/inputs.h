#ifndef ZOL_BENCH_KERNELS_INPUTS_H
#define ZOL_BENCH_KERNELS_INPUTS_H

// Inputs shared by the kernel benchmarks.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kernels_bench {

// n bytes from a fixed seed.
inline std::vector<std::uint8_t> noise(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A binarised silhouette: head and shoulders of 255 on 0, as the engine's
// masks and their thumbnails look.
inline std::vector<std::uint8_t> silhouette(int width, int height) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double hx = (x - width * 0.5) / (width * 0.2), hy = (y - height * 0.3) / (height * 0.15);
      const double bx = (x - width * 0.5) / (width * 0.45), by = (y - height * 1.0) / (height * 0.45);
      if (hx * hx + hy * hy <= 1.0 || bx * bx + by * by <= 1.0) mask[static_cast<std::size_t>(y) * width + x] = 255;
    }
  }
  return mask;
}

}  // namespace kernels_bench

#endif
