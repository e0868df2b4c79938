// NV21 camera frames to planar RGB bytes.
//
// Sizes need not be even: the chroma plane is taken as ceil(height / 2)
// rows of 2 * ceil(width / 2) bytes, so pixel (x, y) uses the group at
// (y / 2) * 2 * ceil(width / 2) + 2 * (x / 2) and the last odd row or column
// shares the group of its own 2 x 2 block. For even sizes this is the usual
// layout, and no size makes the routine read past width * height +
// 2 * ceil(width / 2) * ceil(height / 2) bytes.

#include <cstdint>

#include "kernels/yuv.h"
#include "zol/kernels.h"

namespace zol {
namespace yuv {

namespace {

void rows_scalar(const RowPair& rows, int width) {
  row_tail(rows.luma0, rows.chroma, 0, width, rows.out0[0], rows.out0[1], rows.out0[2]);
  if (rows.luma1 != nullptr) row_tail(rows.luma1, rows.chroma, 0, width, rows.out1[0], rows.out1[1], rows.out1[2]);
}

}  // namespace

void fill_scalar(Ops* ops) { ops->rows = rows_scalar; }

const Ops& ops_for(cpu::Level level) {
  static const cpu::LevelTable<Ops> table(fill_scalar, fill_sse41, fill_avx2, fill_avx512, nullptr);
  return table[level];
}

}  // namespace yuv
}  // namespace zol

void CvtColorYUV420spToRGBPlanar(unsigned char* src, unsigned char* dst, int width, int height) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  // Images of 2^31 bytes or more are left alone, like in every kernel.
  const std::int64_t plane = std::int64_t{width} * height;
  if (3 * plane >= (std::int64_t{1} << 31)) return;

  const auto rows_fn = zol::yuv::ops_for(zol::cpu::active_level()).rows;
  const std::int64_t chroma_row = 2 * ((std::int64_t{width} + 1) / 2);
  const std::uint8_t* chroma = src + plane;
  for (int y = 0; y < height; y += 2) {
    const bool pair = y + 1 < height;
    const std::int64_t at0 = std::int64_t{y} * width;
    const std::int64_t at1 = at0 + width;
    zol::yuv::RowPair rows{src + at0,
                           pair ? src + at1 : nullptr,
                           chroma + (y / 2) * chroma_row,
                           {dst + at0, dst + plane + at0, dst + 2 * plane + at0},
                           {dst + at1, dst + plane + at1, dst + 2 * plane + at1}};
    rows_fn(rows, width);
  }
}
