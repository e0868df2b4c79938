// Nearest-neighbour and bilinear resize kernels.
//
// Positions are computed once per call into per-column tables (and once per
// destination row for rows), in single precision without fused operations,
// with the corner pixels of source and destination aligned. The inner loops
// that convert or interpolate run through the row kernels of
// kernels/resize.h, picked for the CPU.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/lut.h"
#include "kernels/resize.h"
#include "zol/kernels.h"

namespace zol {
namespace resize {

namespace {

void grey1_scalar(const std::uint8_t* row, const std::int32_t* offs, int n, std::uint8_t* dst) {
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* p = row + offs[i];
    dst[i] = grey(p[0], p[1], p[2]);
  }
}

void split3_scalar(const std::uint8_t* row, const std::int32_t* offs, int n, float* out0, float* out1, float* out2) {
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* p = row + offs[i];
    out0[i] = static_cast<float>(p[0]);
    out1[i] = static_cast<float>(p[1]);
    out2[i] = static_cast<float>(p[2]);
  }
}

void widen1_scalar(const std::uint8_t* row, const std::int32_t* offs, int n, float* out) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>(row[offs[i]]);
}

void lerp_row_scalar(const std::uint8_t* row, const LerpColumns& cols, float* out) {
  for (int i = 0; i < cols.count; ++i) out[i] = lerp_h(row[cols.left[i]], row[cols.right[i]], cols.fraction[i]);
}

void blend_rows_scalar(const float* upper, const float* lower, float fy, int n, std::uint8_t* dst) {
  for (int i = 0; i < n; ++i) dst[i] = lerp_v(upper[i], lower[i], fy);
}

}  // namespace

void fill_scalar(Ops* ops) {
  ops->grey1 = grey1_scalar;
  ops->split3 = split3_scalar;
  ops->widen1 = widen1_scalar;
  ops->lerp_row = lerp_row_scalar;
  ops->blend_rows = blend_rows_scalar;
}

const Ops& ops_for(cpu::Level level) {
  static const cpu::LevelTable<Ops> tables(fill_scalar, fill_sse41, fill_avx2, fill_avx512, nullptr);
  return tables[level];
}

}  // namespace resize

namespace {

using resize::Ops;

constexpr std::int64_t kMaxImageBytes = std::int64_t{1} << 31;
constexpr int kMaxSourceWidth = 32768;

// Whether a buffer of a * b * c bytes (each factor at least 0) is one the
// kernels accept: below 2^31 bytes, so every offset fits in an int.
bool fits(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::int64_t ab = 0;
  std::int64_t abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return false;
  return abc < kMaxImageBytes;
}

// Size checks shared by every resize kernel, after the pointer and channel
// checks: a usable source and destination width, a column table that fits
// in 16 bits, and images whose byte offsets fit in an int.
bool sizes_ok(int src_width, int src_height, int dst_width, std::int64_t src_bytes_per_pixel,
              std::int64_t dst_bytes_per_pixel, int dst_height) {
  if (dst_width < 1 || src_width < 1 || src_height < 1 || src_width > kMaxSourceWidth) return false;
  if (!fits(src_width, src_height, src_bytes_per_pixel)) return false;
  return fits(dst_width, std::max(dst_height, 0), dst_bytes_per_pixel);
}

// (float)(from - 1) / (float)(to - 1), for to of at least 2.
float corner_scale(int from, int to) {
  return static_cast<float>(from - 1) / static_cast<float>(to - 1);
}

// Source position nearest to destination position i, halves upwards:
// floor(scale * i + 0.5), where truncation is the floor because the sum is
// positive.
int nearest_position(float scale, int i) {
  const float t = scale * static_cast<float>(i);
  const float r = t + 0.5f;
  return static_cast<int>(r);
}

// Source column of every destination column. Entry 0 is 0 and the last
// entry the last column (written second, so it wins at width 1). The
// clamp never changes a result; it only keeps the table inside the row
// whatever rounding does at extreme sizes.
std::vector<std::int32_t> nearest_columns(int src_width, int dst_width) {
  std::vector<std::int32_t> cols(static_cast<std::size_t>(dst_width));
  cols[0] = 0;
  cols[dst_width - 1] = src_width - 1;
  if (dst_width > 2) {
    const float scale = corner_scale(src_width, dst_width);
    for (int i = 1; i < dst_width - 1; ++i) cols[i] = std::min(nearest_position(scale, i), src_width - 1);
  }
  return cols;
}

// Source row of destination row j: the first and last rows meet, the
// first test winning at height 1.
int nearest_row(int j, int src_height, int dst_height, float scale_y) {
  if (j == 0) return 0;
  if (j == dst_height - 1) return src_height - 1;
  return std::min(nearest_position(scale_y, j), src_height - 1);
}

float row_scale(int src_height, int dst_height) {
  return dst_height > 2 ? corner_scale(src_height, dst_height) : 0.0f;
}

// How many leading entries of a non-decreasing offset table allow a
// four-byte read at row_start + offs[i] inside a source of `total` bytes.
int gather_safe_count(const std::int32_t* offs, int n, std::int64_t row_start, std::int64_t total) {
  const std::int64_t limit = total - 4 - row_start;
  if (limit < 0) return 0;
  if (offs[n - 1] <= limit) return n;
  return static_cast<int>(std::upper_bound(offs, offs + n, limit) - offs);
}

ZOL_RET nearest(const std::uint8_t* src, int src_width, int src_height, int channels, std::uint8_t* dst,
                int dst_width, int dst_height) {
  // Source columns, then their byte offsets in a row.
  std::vector<std::int32_t> offs = nearest_columns(src_width, dst_width);
  for (std::int32_t& o : offs) o *= channels;

  const std::int64_t src_row_bytes = std::int64_t{src_width} * channels;
  const std::int64_t dst_row_bytes = std::int64_t{dst_width} * channels;
  const float scale_y = row_scale(src_height, dst_height);
  // A plain table walk: the time goes into fetching the scattered source
  // lines, which vector gathers do not fetch any faster. The lines of the
  // next source row are requested while this one is copied.
  const std::uint8_t* row = src;  // row 0: the first destination row's
  for (int j = 0; j < dst_height; ++j) {
    const std::uint8_t* next_row =
        j + 1 < dst_height ? src + nearest_row(j + 1, src_height, dst_height, scale_y) * src_row_bytes : row;
    if (next_row != row) {
      for (std::int32_t o = offs[0]; o <= offs[dst_width - 1]; o += 64) __builtin_prefetch(next_row + o);
    }
    std::uint8_t* out = dst + j * dst_row_bytes;
    switch (channels) {
      case 1:
        for (int i = 0; i < dst_width; ++i) out[i] = row[offs[i]];
        break;
      case 3:
        for (int i = 0; i < dst_width; ++i) {
          const std::uint8_t* p = row + offs[i];
          out[3 * i] = p[0];
          out[3 * i + 1] = p[1];
          out[3 * i + 2] = p[2];
        }
        break;
      case 4:
        for (int i = 0; i < dst_width; ++i) std::memcpy(out + 4 * i, row + offs[i], 4);
        break;
      default:
        for (int i = 0; i < dst_width; ++i) std::memcpy(out + std::int64_t{i} * channels, row + offs[i], channels);
    }
    row = next_row;
  }
  return ZOL_RET_OK;
}

ZOL_RET nearest_grey(const std::uint8_t* src, int src_width, int src_height, int src_channels, std::uint8_t* dst,
                     int dst_width, int dst_height, int dst_channels) {
  // Source columns, then their byte offsets in a row.
  std::vector<std::int32_t> offs = nearest_columns(src_width, dst_width);
  for (std::int32_t& o : offs) o *= src_channels;

  const Ops& ops = resize::ops_for(cpu::active_level());
  const Ops& scalar = resize::ops_for(cpu::kScalar);
  const std::int64_t src_row_bytes = std::int64_t{src_width} * src_channels;
  const std::int64_t total = src_row_bytes * src_height;
  const std::int64_t dst_row_bytes = std::int64_t{dst_width} * dst_channels;
  const float scale_y = row_scale(src_height, dst_height);
  for (int j = 0; j < dst_height; ++j) {
    const std::int64_t row_start = nearest_row(j, src_height, dst_height, scale_y) * src_row_bytes;
    const std::uint8_t* row = src + row_start;
    std::uint8_t* out = dst + j * dst_row_bytes;
    if (dst_channels == 1) {
      const int safe = gather_safe_count(offs.data(), dst_width, row_start, total);
      ops.grey1(row, offs.data(), safe, out);
      scalar.grey1(row, offs.data() + safe, dst_width - safe, out + safe);
    } else {
      // Only the first byte of each destination pixel is written.
      for (int i = 0; i < dst_width; ++i) {
        const std::uint8_t* p = row + offs[i];
        out[std::int64_t{i} * dst_channels] = resize::grey(p[0], p[1], p[2]);
      }
    }
  }
  return ZOL_RET_OK;
}

// Where the three samples of an interleaved or planar source pixel go.
enum class Layout { kBgrInterleaved, kRgbInterleaved, kPlanar };

ZOL_RET nearest_to_planes(Layout layout, const std::uint8_t* src, int src_width, int src_height, float* dst,
                          int dst_width, int dst_height, int plane_stride) {
  const std::int64_t plane = plane_stride > 0 ? plane_stride : std::int64_t{dst_width} * dst_height;
  float* planes[3] = {dst, dst + plane, dst + 2 * plane};
  const bool planar = layout == Layout::kPlanar;
  // Source columns, then their byte offsets in a row.
  std::vector<std::int32_t> offs = nearest_columns(src_width, dst_width);
  if (!planar) {
    for (std::int32_t& o : offs) o *= 3;
  }

  const Ops& ops = resize::ops_for(cpu::active_level());
  const Ops& scalar = resize::ops_for(cpu::kScalar);
  const std::int64_t src_row_bytes = planar ? src_width : std::int64_t{3} * src_width;
  const std::int64_t src_plane_bytes = std::int64_t{src_width} * src_height;
  const std::int64_t total = std::int64_t{3} * src_plane_bytes;
  const float scale_y = row_scale(src_height, dst_height);
  for (int j = 0; j < dst_height; ++j) {
    const std::int64_t src_row = nearest_row(j, src_height, dst_height, scale_y);
    const std::int64_t out_start = std::int64_t{j} * dst_width;
    if (planar) {
      for (int p = 0; p < 3; ++p) {
        const std::int64_t row_start = p * src_plane_bytes + src_row * src_row_bytes;
        const int safe = gather_safe_count(offs.data(), dst_width, row_start, total);
        float* out = planes[p] + out_start;
        ops.widen1(src + row_start, offs.data(), safe, out);
        scalar.widen1(src + row_start, offs.data() + safe, dst_width - safe, out + safe);
      }
    } else {
      const std::int64_t row_start = src_row * src_row_bytes;
      // Byte k of a pixel goes to plane k (RGB) or plane 2 - k (BGR).
      const bool bgr = layout == Layout::kBgrInterleaved;
      float* out0 = (bgr ? planes[2] : planes[0]) + out_start;
      float* out1 = planes[1] + out_start;
      float* out2 = (bgr ? planes[0] : planes[2]) + out_start;
      const int safe = gather_safe_count(offs.data(), dst_width, row_start, total);
      ops.split3(src + row_start, offs.data(), safe, out0, out1, out2);
      scalar.split3(src + row_start, offs.data() + safe, dst_width - safe, out0 + safe, out1 + safe, out2 + safe);
    }
  }
  return ZOL_RET_OK;
}

// Bilinear column tables: left and right source columns and the fraction
// between them; the corners take their own column with fraction 0.
struct LerpTables {
  std::vector<std::int32_t> left;
  std::vector<std::int32_t> right;
  std::vector<float> fraction;
  std::vector<std::int32_t> window;
  std::vector<std::uint8_t> pick_left;
  std::vector<std::uint8_t> pick_right;

  resize::LerpColumns view() const {
    const bool plan = !window.empty();
    return {left.data(),  right.data(), fraction.data(), static_cast<int>(left.size()), plan ? window.data() : nullptr,
            pick_left.data(), pick_right.data()};
  }
};

struct LerpPosition {
  int low;
  int high;
  float fraction;
};

// Position t = scale * i split into the sample below it, the sample after
// that (the last one repeats) and the fraction between them.
LerpPosition lerp_position(float scale, int i, int size) {
  const float t = scale * static_cast<float>(i);
  // t is not negative: truncation is the floor, and converting it back
  // is exact.
  int low = static_cast<int>(t);
  const float fraction = t - static_cast<float>(low);
  low = std::min(low, size - 1);
  const int high = low < size - 1 ? low + 1 : size - 1;
  return {low, high, fraction};
}

// See resize::LerpColumns. Columns are non-decreasing, so a run's reach is
// its last right column.
void add_shuffle_plan(LerpTables* t) {
  const std::size_t runs = t->left.size() / 4;
  for (std::size_t g = 0; g < runs; ++g) {
    if (t->right[4 * g + 3] - t->left[4 * g] >= 16) return;
  }
  t->window.resize(runs);
  t->pick_left.assign(16 * runs, 0x80);
  t->pick_right.assign(16 * runs, 0x80);
  for (std::size_t g = 0; g < runs; ++g) {
    const std::int32_t start = t->left[4 * g];
    t->window[g] = start;
    for (std::size_t k = 0; k < 4; ++k) {
      t->pick_left[16 * g + 4 * k] = static_cast<std::uint8_t>(t->left[4 * g + k] - start);
      t->pick_right[16 * g + 4 * k] = static_cast<std::uint8_t>(t->right[4 * g + k] - start);
    }
  }
}

LerpTables lerp_columns(int src_width, int dst_width) {
  const std::size_t n = static_cast<std::size_t>(dst_width);
  LerpTables t;
  t.left.resize(n);
  t.right.resize(n);
  t.fraction.resize(n);
  t.left[0] = t.right[0] = 0;
  t.fraction[0] = 0.0f;
  t.left[n - 1] = t.right[n - 1] = src_width - 1;
  t.fraction[n - 1] = 0.0f;
  if (dst_width > 2) {
    const float scale = corner_scale(src_width, dst_width);
    for (int i = 1; i < dst_width - 1; ++i) {
      const LerpPosition p = lerp_position(scale, i, src_width);
      t.left[i] = p.low;
      t.right[i] = p.high;
      t.fraction[i] = p.fraction;
    }
  }
  add_shuffle_plan(&t);
  return t;
}

}  // namespace

void resize::bilinear_mapped(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst,
                             int dst_width, int dst_height, const std::uint8_t* table, std::uint8_t* copy) {
  const LerpTables tables = lerp_columns(src_width, dst_width);
  const resize::LerpColumns cols = tables.view();
  const Ops& ops = resize::ops_for(cpu::active_level());
  const auto map = lut::ops_for(cpu::active_level()).apply;
  const std::int64_t total = std::int64_t{src_width} * src_height;
  const float scale_y = row_scale(src_height, dst_height);

  // The horizontal step of a source row does not depend on the destination
  // row, so each needed source row is interpolated once and kept while
  // consecutive destination rows use it.
  const std::size_t n = static_cast<std::size_t>(dst_width);
  std::vector<float> lerped(2 * n);
  float* slot[2] = {lerped.data(), lerped.data() + n};
  int slot_row[2] = {-1, -1};
  std::vector<std::uint8_t> padded(static_cast<std::size_t>(src_width) + resize::kRowSlack);
  // Returns the slot holding source row r, interpolating it into a slot
  // other than `keep` when it is not there yet.
  auto lerped_slot = [&](int r, int keep) -> int {
    for (int s = 0; s < 2; ++s) {
      if (slot_row[s] == r) return s;
    }
    const int s = keep == 0 ? 1 : keep == 1 ? 0 : (slot_row[0] < slot_row[1] ? 0 : 1);
    const std::int64_t start = std::int64_t{r} * src_width;
    const std::uint8_t* row = src + start;
    if (start + src_width + resize::kRowSlack > total) {
      std::memcpy(padded.data(), row, static_cast<std::size_t>(src_width));
      row = padded.data();
    }
    ops.lerp_row(row, cols, slot[s]);
    slot_row[s] = r;
    return s;
  };

  for (int j = 0; j < dst_height; ++j) {
    int top;
    int bottom;
    float fy;
    if (j == 0) {
      top = bottom = 0;
      fy = 0.0f;
    } else if (j == dst_height - 1) {
      top = bottom = src_height - 1;
      fy = 0.0f;
    } else {
      const LerpPosition p = lerp_position(scale_y, j, src_height);
      top = p.low;
      bottom = p.high;
      fy = p.fraction;
    }
    const int upper = lerped_slot(top, -1);
    const int lower = lerped_slot(bottom, upper);
    std::uint8_t* out = dst + std::int64_t{j} * dst_width;
    ops.blend_rows(slot[upper], slot[lower], fy, dst_width, out);
    if (table != nullptr) map(table, out, dst_width);
    if (copy != nullptr) std::memcpy(copy + std::int64_t{j} * dst_width, out, n);
  }
}

namespace {

ZOL_RET bilinear(const std::uint8_t* src, int src_width, int src_height, std::uint8_t* dst, int dst_width,
                 int dst_height) {
  resize::bilinear_mapped(src, src_width, src_height, dst, dst_width, dst_height, nullptr, nullptr);
  return ZOL_RET_OK;
}

}  // namespace

template <typename Src, typename Dst>
ZOL_RET zol_resize_nearst_avx(Src* src, int src_width, int src_height, int src_channels, Dst* dst, int dst_width,
                              int dst_height, int dst_channels) {
  if (src == nullptr || dst == nullptr) return ZOL_RET_ERR_MEMORY;
  if (src_channels != dst_channels || src_channels < 1) return ZOL_RET_ERR_PARAM;
  if (!sizes_ok(src_width, src_height, dst_width, src_channels, dst_channels, dst_height)) return ZOL_RET_ERR_PARAM;
  if (dst_height < 1) return ZOL_RET_OK;
  return nearest(src, src_width, src_height, src_channels, dst, dst_width, dst_height);
}

template <typename Src, typename Dst>
ZOL_RET zol_resize_nearst_gray_avx(Src* src, int src_width, int src_height, int src_channels, Dst* dst,
                                   int dst_width, int dst_height, int dst_channels) {
  if (src == nullptr || dst == nullptr) return ZOL_RET_ERR_MEMORY;
  if (dst_channels < 1 || src_channels != 3 * std::int64_t{dst_channels}) return ZOL_RET_ERR_PARAM;
  if (!sizes_ok(src_width, src_height, dst_width, src_channels, dst_channels, dst_height)) return ZOL_RET_ERR_PARAM;
  if (dst_height < 1) return ZOL_RET_OK;
  return nearest_grey(src, src_width, src_height, src_channels, dst, dst_width, dst_height, dst_channels);
}

template <typename Src, typename Dst>
ZOL_RET zol_resize_bilinear_1channel_0_255(Src* src, int src_width, int src_height, int src_channels, Dst* dst,
                                           int dst_width, int dst_height, int dst_channels) {
  if (src == nullptr || dst == nullptr) return ZOL_RET_ERR_MEMORY;
  if (src_channels != dst_channels) return ZOL_RET_ERR_PARAM;
  if (!sizes_ok(src_width, src_height, dst_width, 1, 1, dst_height)) return ZOL_RET_ERR_PARAM;
  if (dst_height < 1) return ZOL_RET_OK;
  return bilinear(src, src_width, src_height, dst, dst_width, dst_height);
}

namespace {

// The checks of the three planar-tensor kernels; the source always holds
// three bytes a pixel (interleaved or in three planes).
ZOL_RET check_to_planes(const void* src, int src_width, int src_height, int src_channels, const void* dst,
                        int dst_width, int dst_height, int dst_channels, int plane_stride) {
  if (src == nullptr || dst == nullptr) return ZOL_RET_ERR_MEMORY;
  if (src_channels != dst_channels) return ZOL_RET_ERR_PARAM;
  if (!sizes_ok(src_width, src_height, dst_width, 3, 1, dst_height)) return ZOL_RET_ERR_PARAM;
  // The destination spans two plane strides and one filled plane of floats.
  const std::int64_t filled = std::int64_t{dst_width} * std::max(dst_height, 0);
  const std::int64_t stride = plane_stride > 0 ? plane_stride : filled;
  if (!fits(2 * stride + filled, 4, 1)) return ZOL_RET_ERR_PARAM;
  return ZOL_RET_OK;
}

}  // namespace

template <typename Src, typename Dst>
ZOL_RET zol_resize_nearst_bgrbgr2rrggbb_c3(Src* src, int src_width, int src_height, int src_channels, Dst* dst,
                                           int dst_width, int dst_height, int dst_channels, int plane_stride) {
  const ZOL_RET ret = check_to_planes(src, src_width, src_height, src_channels, dst, dst_width, dst_height,
                                      dst_channels, plane_stride);
  if (ret != ZOL_RET_OK || dst_height < 1) return ret;
  return nearest_to_planes(Layout::kBgrInterleaved, src, src_width, src_height, dst, dst_width, dst_height,
                           plane_stride);
}

template <typename Src, typename Dst>
ZOL_RET zol_resize_nearst_rgbrgb2rrggbb_c3(Src* src, int src_width, int src_height, int src_channels, Dst* dst,
                                           int dst_width, int dst_height, int dst_channels, int plane_stride) {
  const ZOL_RET ret = check_to_planes(src, src_width, src_height, src_channels, dst, dst_width, dst_height,
                                      dst_channels, plane_stride);
  if (ret != ZOL_RET_OK || dst_height < 1) return ret;
  return nearest_to_planes(Layout::kRgbInterleaved, src, src_width, src_height, dst, dst_width, dst_height,
                           plane_stride);
}

template <typename Src, typename Dst>
ZOL_RET zol_resize_nearst_rrggbb2rrggbb_c3(Src* src, int src_width, int src_height, int src_channels, Dst* dst,
                                           int dst_width, int dst_height, int dst_channels, int plane_stride) {
  const ZOL_RET ret = check_to_planes(src, src_width, src_height, src_channels, dst, dst_width, dst_height,
                                      dst_channels, plane_stride);
  if (ret != ZOL_RET_OK || dst_height < 1) return ret;
  return nearest_to_planes(Layout::kPlanar, src, src_width, src_height, dst, dst_width, dst_height, plane_stride);
}

template ZOL_EXPORT ZOL_RET zol_resize_nearst_avx<unsigned char, unsigned char>(unsigned char*, int, int, int,
                                                                                unsigned char*, int, int, int);
template ZOL_EXPORT ZOL_RET zol_resize_nearst_gray_avx<unsigned char, unsigned char>(unsigned char*, int, int, int,
                                                                                     unsigned char*, int, int, int);
template ZOL_EXPORT ZOL_RET zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(unsigned char*, int,
                                                                                             int, int,
                                                                                             unsigned char*, int,
                                                                                             int, int);
template ZOL_EXPORT ZOL_RET zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(unsigned char*, int, int, int,
                                                                                     float*, int, int, int, int);
template ZOL_EXPORT ZOL_RET zol_resize_nearst_rgbrgb2rrggbb_c3<unsigned char, float>(unsigned char*, int, int, int,
                                                                                     float*, int, int, int, int);
template ZOL_EXPORT ZOL_RET zol_resize_nearst_rrggbb2rrggbb_c3<unsigned char, float>(unsigned char*, int, int, int,
                                                                                     float*, int, int, int, int);

}  // namespace zol
