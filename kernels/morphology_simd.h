#ifndef ZOL_KERNELS_MORPHOLOGY_SIMD_H
#define ZOL_KERNELS_MORPHOLOGY_SIMD_H

// Vector form of the key square, written once over the vector wrappers of
// kernels/simd/ and compiled in each instruction-set file with its flags
// (internal linkage throughout). Windows up to kMaxVectorSize pixels are
// ORed load by load, which is cheapest for the small windows the engine
// uses; larger ones go to the scalar scans, whose cost does not grow with
// the window.
//
// Column pass: dst = 0xFF where a key lies within reach above or below
// (reads only src). Row pass, per row: the column flags are copied into a
// zero-bordered line buffer, so the row can be overwritten with the
// results; wide rows go in chunks whose left border is carried over from
// the previous chunk's buffer. The last vector group of a run is moved
// back to end at the run's end; its recomputed pixels get the same values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/morphology.h"
#include "kernels/simd/v512.h"
#include "kernels/vector_groups.h"

namespace zol {
namespace morph {
namespace {

constexpr int kMaxVectorSize = 32;
constexpr int kChunk = 2048;

// width >= V::kBytes, size <= kMaxVectorSize.
template <class V>
void key_square_vector(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int size,
                       std::uint8_t key) {
  using I = typename V::I;
  const int reach = size - 1;
  const I keys = V::set8(key);
  auto row_of = [width](auto* base, int y) { return base + static_cast<std::ptrdiff_t>(y) * width; };

  for (int y = 0; y < height; ++y) {
    const int first = std::max(0, y - reach);
    const int last = std::min(height - 1, y + reach);
    std::uint8_t* out = row_of(dst, y);
    for_groups<V::kBytes>(width, [&](int x) {
      I hit = V::cmpeq8(V::load(row_of(src, first) + x), keys);
      for (int yy = first + 1; yy <= last; ++yy) hit = V::or_(hit, V::cmpeq8(V::load(row_of(src, yy) + x), keys));
      V::store(out + x, hit);
    });
  }

  // Line buffer: column flags of pixels x0 - reach .. x1 + reach - 1.
  alignas(64) std::uint8_t line[kChunk + 2 * kMaxVectorSize];
  const int chunks = (width + kChunk - 1) / kChunk;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = row_of(dst, y);
    const std::uint8_t* in = row_of(src, y);
    int previous = 0;
    for (int c = 0; c < chunks; ++c) {
      // Even split: every chunk is at least one vector wide.
      const int x0 = static_cast<int>(static_cast<long long>(c) * width / chunks);
      const int x1 = static_cast<int>(static_cast<long long>(c + 1) * width / chunks);
      const int n = x1 - x0;
      if (c == 0) {
        std::memset(line, 0, static_cast<std::size_t>(reach));
      } else {
        std::memmove(line, line + previous, static_cast<std::size_t>(reach));
      }
      const int copied = std::min(width, x1 + reach) - x0;
      std::memcpy(line + reach, row + x0, static_cast<std::size_t>(copied));
      std::memset(line + reach + copied, 0, static_cast<std::size_t>(n + reach - copied));
      for_groups<V::kBytes>(n, [&](int i) {
        I hit = V::load(line + i);
        for (int d = 1; d <= 2 * reach; ++d) hit = V::or_(hit, V::load(line + i + d));
        V::store(row + x0 + i, V::select8(hit, keys, V::load(in + x0 + i)));
      });
      previous = n;
    }
  }
}

template <class V, class... Narrower>
void key_square_simd(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int size,
                     std::uint8_t key) {
  if (size > kMaxVectorSize) return key_square_scalar(src, dst, width, height, size, key);
  if (width >= V::kBytes) return key_square_vector<V>(src, dst, width, height, size, key);
  if constexpr (sizeof...(Narrower) > 0) {
    key_square_simd<Narrower...>(src, dst, width, height, size, key);
  } else {
    key_square_scalar(src, dst, width, height, size, key);
  }
}

}  // namespace
}  // namespace morph
}  // namespace zol

#endif
