/*
 * Blurs an image in two passes, with scratch space for one padded source row and a ring of
 * horizontally filtered rows. kernel_size and make_kernel turn ksize and sigma into taps and
 * weights. Each source row is copied into the padded row, its borders are reflected, and it is
 * filtered into the ring slot for that row. Once enough filtered rows are in the ring, the
 * vertical pass writes output rows. The row passes come from a per-level RowOps table, and every
 * level gives the scalar results.
 */
#include "kernels/blur.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "zol/memory.h"

namespace zol {
namespace blur {

// Example: bytes with sigma 1 give radius 3 and 7 taps. ksize -2 halves the radius to 1, giving 3
// taps. ksize 4 gives 4 | 1 = 5 taps, and 6 gives 7, so an explicit size is always odd.
ZOL_RET kernel_size(bool is_float, int ksize, float sigma, int* taps) {
  // The radius covers 3 sigma for bytes (their fixed-point weights vanish
  // beyond it anyway) and 4 sigma for floats.
  const float factor = is_float ? 4.0f : 3.0f;
  const float scaled = sigma * factor;
  int radius = 0;  // also for NaN
  if (scaled > 0.0f) {
    // Anything this large fails the size test below; the cap keeps the
    // conversion defined for huge or infinite sigma.
    const float up = std::ceil(scaled);
    radius = up > 1.0e6f ? 1000000 : static_cast<int>(up);
  }
  if (ksize == -2) radius /= 2;
  // A radius of 0 still yields 3 taps.
  const int automatic = 2 * std::max(radius, 1) + 1;
  // Checked before an explicit size replaces it.
  if (automatic > kMaxTaps) return ZOL_RET_ERR_KERNEL_SIZE;
  // An explicit size is used even when the automatic size fits, but it is still bounded by
  // kMaxTaps.
  const int n = ksize >= 1 ? (ksize | 1) : automatic;
  if (n > kMaxTaps) return ZOL_RET_ERR_KERNEL_SIZE;
  *taps = n;
  return ZOL_RET_OK;
}

void make_kernel(int taps, float sigma, double* exact, float* single, std::uint16_t* fixed) {
  // A NaN sigma falls back to the sigma that suits the size.
  const double sig = sigma > 0.0f ? static_cast<double>(sigma) : ((taps - 1) * 0.5 - 1.0) * 0.3 + 0.8;
  // Example of the fallback sigma: 7 taps give ((6 * 0.5) - 1) * 0.3 + 0.8 = 1.4.
  const double centre = (taps - 1) * 0.5;
  const double scale = -0.5 / (sig * sig);
  double sum = 0.0;
  for (int i = 0; i < taps; ++i) {
    const double d = i - centre;
    exact[i] = std::exp(d * (scale * d));
    sum += exact[i];
  }
  const double inv = 1.0 / sum;
  for (int i = 0; i < taps; ++i) {
    exact[i] *= inv;
    single[i] = static_cast<float>(exact[i]);
    // Weights are scaled by 256 and not renormalised: their sum may be
    // 255..257 and the passes clamp at 255.
    if (fixed != nullptr) fixed[i] = static_cast<std::uint16_t>(static_cast<int>(single[i] * 256.0f + 0.5f));
  }
}

// padded[e] is the left end of element e's window, and its taps lie channels elements apart.
// Adding 128 before the shift rounds to nearest.
void horizontal_u8_scalar(const std::uint8_t* padded, std::uint8_t* out, int count, int channels,
                          const std::uint16_t* weights, int taps) {
  for (int e = 0; e < count; ++e) {
    std::uint32_t sum = 0;
    for (int k = 0; k < taps; ++k) sum += std::uint32_t{weights[k]} * padded[e + k * channels];
    out[e] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (sum + 128) >> 8));
  }
}

void vertical_u8_scalar(const std::uint8_t* const* rows, std::uint8_t* out, int count,
                        const std::uint16_t* weights, int taps) {
  // Only weights[r..taps) are read: each weight is applied to the sum of both mirrored rows, which
  // relies on the kernel being symmetric.
  const int r = taps / 2;
  for (int e = 0; e < count; ++e) {
    std::uint32_t sum = std::uint32_t{weights[r]} * rows[r][e];
    for (int k = 1; k <= r; ++k) {
      sum += std::uint32_t{weights[r + k]} * (std::uint32_t{rows[r + k][e]} + rows[r - k][e]);
    }
    out[e] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (sum + 128) >> 8));
  }
}

void horizontal_f32_scalar(const float* padded, float* out, int count, int channels, const float* weights,
                           int taps) {
  for (int e = 0; e < count; ++e) {
    float h = weights[0] * padded[e];
    for (int k = 1; k < taps; ++k) h = h + weights[k] * padded[e + k * channels];
    out[e] = h;
  }
}

// The result goes through memcpy because the output row may not be 4-byte aligned.
void vertical_f32_scalar(const float* const* rows, void* out, int count, const float* weights, int taps) {
  const int r = taps / 2;
  unsigned char* bytes = static_cast<unsigned char*>(out);
  for (int e = 0; e < count; ++e) {
    float v = weights[r] * rows[r][e];
    for (int k = 1; k <= r; ++k) v = v + weights[r + k] * (rows[r + k][e] + rows[r - k][e]);
    std::memcpy(bytes + static_cast<std::size_t>(e) * sizeof(float), &v, sizeof v);
  }
}

void fill_scalar(RowOps* ops) {
  *ops = {horizontal_u8_scalar, vertical_u8_scalar, horizontal_f32_scalar, vertical_f32_scalar};
}

const RowOps& ops_for(cpu::Level level) {
  // Built once on first use; later calls only index it.
  static const cpu::LevelTable<RowOps> table(fill_scalar, fill_sse41, fill_avx2, fill_avx512, nullptr);
  return table[level];
}

namespace {

// Reflect-101: the edge pixel is not repeated; indices more than a whole
// length away are reflected again.
int reflect(int p, int len) {
  // With a length of 1 the formula would flip 1 and -1 forever. Example: reflect(-2, 5) = 2 and
  // reflect(6, 5) = 2.
  if (len == 1) return 0;
  while (p < 0 || p >= len) p = p < 0 ? -p : 2 * len - 2 - p;
  return p;
}

constexpr long long kImageLimit = 1LL << 31;

// Table entries are offsets from the first real element, so the same table serves every row.
template <typename T>
void fill_border(T* padded, int width, int channels, int radius, const int* table) {
  const int border = radius * channels;
  const T* row = padded + border;
  for (int i = 0; i < border; ++i) padded[i] = row[table[i]];
  T* right = padded + border + width * channels;
  for (int i = 0; i < border; ++i) right[i] = row[table[border + i]];
}

}  // namespace

}  // namespace blur
}  // namespace zol

extern "C" zol::ZOL_RET zol_image_gaussian_blur_raw_data(unsigned char* dst, int dst_width, int dst_height,
                                                         int dst_step, int dst_channels, unsigned char* src,
                                                         int src_width, int src_height, int src_step,
                                                         int src_channels, int data_type, int ksize,
                                                         float sigma) {
  using namespace zol;
  using namespace zol::blur;

  if (dst_height != src_height || dst == nullptr || src == nullptr || dst_width != src_width ||
      dst_channels != src_channels || dst_step != src_step) {
    return ZOL_RET_ERR_PARAM;
  }
  // NaN compares false here, so it passes and make_kernel derives its sigma from the size.
  if (sigma <= 0.0f) return ZOL_RET_ERR_PARAM;  // NaN passes: the size decides its sigma
  const int width = src_width;
  const int height = src_height;
  const int channels = src_channels;
  const int step = src_step;
  // An empty image would never end the reflection; offsets must fit an int.
  if (width < 1 || height < 1 || channels < 1) return ZOL_RET_ERR_PARAM;
  const bool is_float = data_type != 0;
  const long long elem_size = is_float ? 4 : 1;
  const long long bpp = elem_size * channels;
  const long long row_bytes = bpp * width;
  // A negative step walks the rows upwards, so its magnitude is what bounds the extent.
  const long long abs_step = step < 0 ? -static_cast<long long>(step) : step;
  if (row_bytes >= kImageLimit || abs_step * height >= kImageLimit ||
      abs_step * (height - 1) + row_bytes >= kImageLimit) {
    return ZOL_RET_ERR_PARAM;
  }

  int taps = 0;
  const ZOL_RET size_ret = kernel_size(is_float, ksize, sigma, &taps);
  if (size_ret != ZOL_RET_OK) return size_ret;
  const int radius = (taps - 1) / 2;
  // Keeps the stack table in range, e.g. 256 taps x 3 channels = 765 entries.
  if (static_cast<long long>(taps - 1) * channels > kMaxBorderEntries) return ZOL_RET_ERR_PARAM;

  // Padded row, then n + 3 ring rows of whole 32-pixel groups.
  const long long ring_stride = ((static_cast<long long>(width) + 31) & ~31LL) * bpp;
  const int ring_rows = taps + 3;
  // 64 spare bytes after the ring.
  const long long block_size = ring_stride * ring_rows + (static_cast<long long>(width) + taps - 1) * bpp + 64;
  if (block_size > INT_MAX) return ZOL_RET_ERR_MEMORY;

  double exact[kMaxTaps];
  float single[kMaxTaps];
  std::uint16_t fixed[kMaxTaps];
  make_kernel(taps, sigma, exact, single, is_float ? nullptr : fixed);

  int table[kMaxBorderEntries];
  // Example for radius 2: left entries take pixels 2, 1, and right entries take pixels width - 2,
  // width - 3.
  for (int j = 0; j < radius; ++j) {
    const int left = reflect(j - radius, width);
    const int right = reflect(width + j, width);
    for (int c = 0; c < channels; ++c) {
      table[j * channels + c] = left * channels + c;
      table[(radius + j) * channels + c] = right * channels + c;
    }
  }

  unsigned char* block = static_cast<unsigned char*>(zol_malloc(static_cast<int>(block_size)));
  if (block == nullptr) return ZOL_RET_ERR_MEMORY;
  unsigned char* padded = block;
  const std::size_t padded_bytes = static_cast<std::size_t>((static_cast<long long>(width) + taps - 1) * bpp);
  // The ring starts at the next 32-byte boundary after the padded row.
  unsigned char* ring = block + ((padded_bytes + 31) & ~std::size_t{31});

  const RowOps& ops = ops_for(cpu::active_level());
  const int count = width * channels;
  const std::size_t border_bytes = static_cast<std::size_t>(radius * bpp);
  const std::uint8_t* window[kMaxTaps + 3];
  const float* window_f32[kMaxTaps + 3];

  int start_y = 0;
  int row_count = 0;
  int remaining = height;
  int next_row = 0;
  int dy = 0;
  for (;;) {
    // The first round fills the ring up to radius rows short of full. Example: 5 taps, so 8 ring
    // rows, radius 2, and 6 rows filtered.
    int k = ring_rows - radius - start_y - row_count;
    // Once the ring is full, each round filters four new rows, each evicting the oldest.
    if (k <= 0) k = 4;
    k = std::min(k, remaining);
    remaining -= k;
    for (int i = 0; i < k; ++i) {
      // Rows are filtered in order, so row y always lives in slot y % ring_rows, which the window
      // lookup relies on.
      const int slot = (start_y + row_count) % ring_rows;
      if (row_count < ring_rows) {
        ++row_count;
      } else {
        ++start_y;
      }
      // A source row is read before the output row of the same index is written, which is why dst
      // may equal src.
      const unsigned char* in = src + static_cast<std::ptrdiff_t>(next_row) * step;
      std::memcpy(padded + border_bytes, in, static_cast<std::size_t>(row_bytes));
      unsigned char* out = ring + slot * ring_stride;
      if (is_float) {
        float* p = reinterpret_cast<float*>(padded);
        fill_border(p, width, channels, radius, table);
        ops.horizontal_f32(p, reinterpret_cast<float*>(out), count, channels, single, taps);
      } else {
        fill_border(padded, width, channels, radius, table);
        ops.horizontal_u8(padded, out, count, channels, fixed, taps);
      }
      ++next_row;
    }

    // Outputs dy..height-1 need height - dy + taps - 1 rows, and a window never exceeds the ring.
    const int limit = std::min(ring_rows, height - dy + taps - 1);
    int m = 0;
    for (; m < limit; ++m) {
      const int row = reflect(dy + m - radius, height);
      // Stops at the first row not yet filtered, because later window entries depend on it.
      if (row >= start_y + row_count) break;
      unsigned char* slot_row = ring + (row % ring_rows) * ring_stride;
      window[m] = slot_row;
      window_f32[m] = reinterpret_cast<const float*>(slot_row);
    }
    // Fewer rows than taps means no output is possible. After the last row this holds, since limit
    // is at most taps - 1, and the loop ends.
    if (m < taps) break;

    // A window of m rows yields m - taps + 1 consecutive outputs. Example: 8 rows and 5 taps give
    // outputs dy..dy+3.
    for (int t = 0; t <= m - taps; ++t) {
      unsigned char* out = dst + static_cast<std::ptrdiff_t>(dy + t) * step;
      if (is_float) {
        ops.vertical_f32(window_f32 + t, out, count, single, taps);
      } else {
        ops.vertical_u8(window + t, out, count, fixed, taps);
      }
    }
    dy += m - taps + 1;
  }
  zol_free(block);
  return ZOL_RET_OK;
}
