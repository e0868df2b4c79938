#include "kernels/morphology.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "zol/kernels.h"

namespace zol {
namespace morph {

namespace {

// Columns whose running state is kept at once in the scalar column pass.
constexpr int kStrip = 1024;

std::ptrdiff_t at(int x, int y, int width) { return static_cast<std::ptrdiff_t>(y) * width + x; }

}  // namespace

void key_square_scalar(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int size,
                       std::uint8_t key) {
  const int reach = size - 1;
  // Columns: dst = 1 where the key lies within reach above or below in the
  // source, from the nearest key row above (downward scan) and below
  // (upward scan).
  int nearest[kStrip];
  for (int x0 = 0; x0 < width; x0 += kStrip) {
    const int nx = std::min(kStrip, width - x0);
    std::fill(nearest, nearest + nx, -size);
    for (int y = 0; y < height; ++y) {
      for (int i = 0; i < nx; ++i) {
        if (src[at(x0 + i, y, width)] == key) nearest[i] = y;
        dst[at(x0 + i, y, width)] = y - nearest[i] <= reach ? 1 : 0;
      }
    }
    std::fill(nearest, nearest + nx, height - 1 + size);
    for (int y = height - 1; y >= 0; --y) {
      for (int i = 0; i < nx; ++i) {
        if (src[at(x0 + i, y, width)] == key) nearest[i] = y;
        if (nearest[i] - y <= reach) dst[at(x0 + i, y, width)] = 1;
      }
    }
  }
  // Rows: bit 0 keeps the column flag while bit 1 records a flag within
  // reach on the left; the right-to-left scan then decides each pixel.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dst + at(0, y, width);
    const std::uint8_t* in = src + at(0, y, width);
    int last = -size;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t flag = row[x] & 1;
      if (flag != 0) last = x;
      row[x] = static_cast<std::uint8_t>(flag | (x - last <= reach ? 2 : 0));
    }
    int next = width - 1 + size;
    for (int x = width - 1; x >= 0; --x) {
      const std::uint8_t v = row[x];
      if ((v & 1) != 0) next = x;
      row[x] = ((v & 2) != 0 || next - x <= reach) ? key : in[x];
    }
  }
}

void fill_scalar(Ops* ops) { ops->key_square = key_square_scalar; }

const Ops& ops_for(cpu::Level level) {
  static const cpu::LevelTable<Ops> table(fill_scalar, fill_sse41, fill_avx2, fill_avx512, nullptr);
  return table[level];
}

void apply(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int size, std::uint8_t key) {
  // Nothing to report through a void result: unusable arguments leave the
  // destination alone.
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  const long long total = static_cast<long long>(width) * height;
  if (total >= (1LL << 31)) return;
  if (size < 2 || size > width || size > height) {
    // No window fits (or a 1-pixel window changes nothing): a copy.
    if (src != dst) std::memmove(dst, src, static_cast<std::size_t>(total));
    return;
  }
  ops_for(cpu::active_level()).key_square(src, dst, width, height, size, key);
}

}  // namespace morph
}  // namespace zol

void myenrode(unsigned char* src, unsigned char* dst, int width, int height, int size) {
  zol::morph::apply(src, dst, width, height, size, 0);
}

void mydilate(unsigned char* src, unsigned char* dst, int width, int height, int size) {
  zol::morph::apply(src, dst, width, height, size, 255);
}
