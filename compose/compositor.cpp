#include "compose/compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zol {
namespace compose {

namespace {

std::size_t to_size(long long v) { return static_cast<std::size_t>(v); }

// A widening run reads 16 bytes from its start, which may pass the last
// reduced row's end.
constexpr long long kWindowSlack = 16;

}  // namespace

BlurPlan plan_blur(int width, int height, float strength) {
  BlurPlan plan{};
  // The effect's radius is 5 % of the shorter side at full strength; the
  // blur's standard deviation is half of it.
  const double sigma = 0.025 * static_cast<double>(strength) * std::min(width, height);
  // Reduce so that about 1.4 reduced pixels remain per standard deviation:
  // enough for a smooth bilinear return, few enough to be cheap.
  const int factor = static_cast<int>(std::floor(sigma / 1.4));
  plan.factor = std::min(std::max(factor, kMinFactor), kMaxFactor);
  plan.small_width = (width + plan.factor - 1) / plan.factor;
  plan.small_height = (height + plan.factor - 1) / plan.factor;
  // Variances add: block average and bilinear return contribute about
  // factor^2 / 12 and factor^2 / 6; the reduced Gaussian supplies the rest.
  const double per_pixel = sigma / plan.factor;
  const double variance = per_pixel * per_pixel - 0.25;
  if (variance <= 0.01) {
    plan.radius = 0;
    plan.weights[0] = 1.0f;
    return plan;
  }
  const double small_sigma = std::sqrt(variance);
  plan.radius = std::min(kMaxRadius, static_cast<int>(std::ceil(3.0 * small_sigma)));
  // Unnormalised: the weight plane is blurred alike, so the scale cancels.
  for (int k = 0; k <= plan.radius; ++k) {
    plan.weights[k] = static_cast<float>(std::exp(-0.5 * k * k / variance));
  }
  return plan;
}

bool Compositor::reserve(int width, int height) {
  if (width <= width_ && height <= height_) return true;
  const long long w = std::max(width, width_);
  const long long h = std::max(height, height_);
  const long long sw = (w + kMinFactor - 1) / kMinFactor;
  const long long sh = (h + kMinFactor - 1) / kMinFactor;
  const long long small = sw * sh;
  // Reduced pixels are counted in int, 4 values each.
  if (small > std::numeric_limits<int>::max() / 4) return false;
  const bool ok = num_.reserve(to_size(w * 4)) && den_.reserve(to_size(w)) && planes_.reserve(to_size(small * 4)) &&
                  blurred_.reserve(to_size(small * 4)) && padded_.reserve(to_size(sw + 2 * kMaxRadius)) &&
                  zeros_.reserve(to_size(sw)) && small_.reserve(to_size(small * 4 + kWindowSlack)) &&
                  queue_.reserve(to_size(small * 2)) && has_colour_.reserve(to_size(small)) &&
                  wide_.reserve(to_size(w * 8)) && column_.reserve(to_size(w * 3)) &&
                  runs_.reserve(to_size(w * 4 / 16 + 1));
  if (!ok) return false;
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);
  return true;
}

namespace {

// Sums of `factor` columns at a time of the column sums, into the four
// planes (colours, then weight) at `out`, `plane` floats apart. At most
// 254 x 255 x 128^2 per sum: it fits 32 bits.
template <int C>
void block_sums(const std::uint32_t* num, const std::uint32_t* den, int width, int factor, int small_width,
                std::size_t plane, float* out) {
  for (int j = 0; j < small_width; ++j) {
    const int x0 = j * factor;
    const int x1 = std::min(width, x0 + factor);
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const std::uint32_t* n = num + x0 * C;
    for (int x = x0; x < x1; ++x, n += C) {
      s0 += n[0];
      s1 += n[1];
      s2 += n[2];
      s3 += den[x];
    }
    out[j] = static_cast<float>(s0);
    out[plane + j] = static_cast<float>(s1);
    out[2 * plane + j] = static_cast<float>(s2);
    out[3 * plane + j] = static_cast<float>(s3);
  }
}

}  // namespace

void Compositor::reduce(const std::uint8_t* frame, const Layout& layout, const std::uint8_t* mask,
                        std::ptrdiff_t mask_stride, const BlurPlan& plan, bool uniform, const RowOps& ops) {
  const int width = layout.width;
  const int channels = layout.channels;
  const int f = plan.factor;
  const std::size_t plane = static_cast<std::size_t>(plan.small_width) * plan.small_height;
  std::uint32_t* num = num_.get();
  std::uint32_t* den = den_.get();
  float* planes = planes_.get();
  std::memset(num, 0, sizeof(std::uint32_t) * width * channels);
  std::memset(den, 0, sizeof(std::uint32_t) * width);
  for (int y = 0; y < layout.height; ++y) {
    const std::uint8_t* row = frame + y * layout.stride;
    // The last row of this reduced row.
    const bool last = y % f == f - 1 || y == layout.height - 1;
    if (uniform) {
      for (int x = 0; x < width; ++x) {
        den[x] += 1;
        for (int c = 0; c < channels; ++c) num[x * channels + c] += row[x * channels + c];
      }
    } else if (!last) {
      // Two rows of the same reduced row at once.
      ops.accumulate2(row, mask + y * mask_stride, row + layout.stride, mask + (y + 1) * mask_stride, width,
                      channels, num, den);
      ++y;
    } else {
      ops.accumulate(row, mask + y * mask_stride, width, channels, num, den);
    }
    if (y % f != f - 1 && y != layout.height - 1) continue;
    // Block sums of the finished reduced row.
    float* out = planes + static_cast<std::size_t>(y / f) * plan.small_width;
    if (channels == 3) {
      block_sums<3>(num, den, width, f, plan.small_width, plane, out);
    } else {
      block_sums<4>(num, den, width, f, plan.small_width, plane, out);
    }
    std::memset(num, 0, sizeof(std::uint32_t) * width * channels);
    std::memset(den, 0, sizeof(std::uint32_t) * width);
  }
}

void Compositor::blur_planes(const BlurPlan& plan, const RowOps& ops) {
  const int sw = plan.small_width;
  const int sh = plan.small_height;
  const int r = plan.radius;
  const std::size_t plane = static_cast<std::size_t>(sw) * sh;
  float* padded = padded_.get();
  float* zeros = zeros_.get();
  std::fill(padded, padded + sw + 2 * r, 0.0f);
  std::fill(zeros, zeros + sw, 0.0f);
  for (int p = 0; p < 4; ++p) {
    float* src = planes_.get() + p * plane;
    float* tmp = blurred_.get() + p * plane;
    for (int i = 0; i < sh; ++i) {
      std::memcpy(padded + r, src + static_cast<std::size_t>(i) * sw, sizeof(float) * sw);
      ops.blur_horizontal(padded, tmp + static_cast<std::size_t>(i) * sw, sw, plan.weights, r);
    }
    const float* rows[2 * kMaxRadius + 1];
    for (int i = 0; i < sh; ++i) {
      for (int k = -r; k <= r; ++k) {
        const int y = i + k;
        rows[k + r] = (y < 0 || y >= sh) ? zeros : tmp + static_cast<std::size_t>(y) * sw;
      }
      ops.blur_vertical(rows, src + static_cast<std::size_t>(i) * sw, sw, plan.weights, r);
    }
  }
}

bool Compositor::normalise(const BlurPlan& plan, int channels) {
  const int sw = plan.small_width;
  const int sh = plan.small_height;
  const int n = sw * sh;
  const float* planes = planes_.get();
  const float* weight = planes + 3 * static_cast<std::size_t>(n);
  std::uint8_t* colour = small_.get();
  std::uint8_t* has = has_colour_.get();
  std::int32_t* queue = queue_.get();
  int coloured = 0;
  for (int i = 0; i < n; ++i) {
    const float w = weight[i];
    has[i] = w > 0.0f;
    if (channels == 4) colour[i * 4 + 3] = 0;
    if (!has[i]) continue;
    ++coloured;
    for (int c = 0; c < 3; ++c) {
      // A weighted mean of bytes; the clamp only guards rounding.
      const float q = planes[c * static_cast<std::size_t>(n) + i] / w;
      const int v = static_cast<int>(q + 0.5f);
      colour[i * channels + c] = static_cast<std::uint8_t>(std::min(std::max(v, 0), 255));
    }
  }
  if (coloured == 0) return false;
  if (coloured == n) return true;
  // Breadth-first from every pixel with a colour: each one without takes
  // the colour of a nearest (4-neighbour steps) one that has it. Only
  // pixels next to one without are queued first; the others would find
  // nothing to fill, so the fill is the same as from all of them.
  int queued = 0;
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      const int i = y * sw + x;
      if (!has[i]) continue;
      if ((x > 0 && !has[i - 1]) || (x + 1 < sw && !has[i + 1]) || (y > 0 && !has[i - sw]) ||
          (y + 1 < sh && !has[i + sw])) {
        queue[2 * queued] = x;
        queue[2 * queued + 1] = y;
        ++queued;
      }
    }
  }
  for (int head = 0; head < queued; ++head) {
    const int x = queue[2 * head];
    const int y = queue[2 * head + 1];
    const int i = y * sw + x;
    const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& at : neighbours) {
      if (at[0] < 0 || at[0] >= sw || at[1] < 0 || at[1] >= sh) continue;
      const int k = at[1] * sw + at[0];
      if (has[k]) continue;
      has[k] = 1;
      std::memcpy(colour + k * channels, colour + i * channels, 3);
      queue[2 * queued] = at[0];
      queue[2 * queued + 1] = at[1];
      ++queued;
    }
  }
  return true;
}

int Compositor::plan_widen_runs(const Layout& layout) {
  const int channels = layout.channels;
  const int row_bytes = layout.width * channels;
  if (row_bytes < 16) return 0;
  const std::int32_t* col = column_.get();
  WidenRun* runs = runs_.get();
  int count = 0;
  // The last run is moved back to end at the row's end.
  for (int at = 0;; at += 16) {
    if (at > row_bytes - 16) at = row_bytes - 16;
    WidenRun& r = runs[count++];
    r.at = at;
    r.start = col[3 * (at / channels)] * channels;
    for (int e = 0; e < 16; ++e) {
      const int x = (at + e) / channels;
      const int c = (at + e) % channels;
      const int first = col[3 * x] * channels + c - r.start;
      const int second = col[3 * x + 1] * channels + c - r.start;
      // Reduced pixels are at least 2 wide, so 16 output bytes use at most
      // 5 reduced pixels; anything else keeps the per-pixel loop.
      if (first < 0 || second < 0 || first > 15 || second > 15) return 0;
      r.first[e] = static_cast<std::uint8_t>(first);
      r.second[e] = static_cast<std::uint8_t>(second);
      r.weight[e] = static_cast<std::uint16_t>(col[3 * x + 2]);
    }
    if (at + 16 >= row_bytes) break;
  }
  return count;
}

void Compositor::widen_row(const BlurPlan& plan, const Layout& layout, int row, int runs, const RowOps& ops,
                           std::uint8_t* dst) {
  const int channels = layout.channels;
  const std::uint8_t* src = small_.get() + static_cast<std::size_t>(row) * plan.small_width * channels;
  if (runs > 0) {
    ops.widen(src, runs_.get(), runs, dst);
    return;
  }
  const std::int32_t* col = column_.get();
  for (int x = 0; x < layout.width; ++x) {
    const std::uint8_t* a = src + col[3 * x] * channels;
    const std::uint8_t* b = src + col[3 * x + 1] * channels;
    const int t = col[3 * x + 2];
    for (int c = 0; c < channels; ++c) {
      dst[x * channels + c] = static_cast<std::uint8_t>(((256 - t) * a[c] + t * b[c] + 128) >> 8);
    }
  }
}

namespace {

// Bilinear source of full-resolution index x for reduced pixels of
// `factor`, centres aligned: position (x + 0.5) / factor - 0.5, in halves
// of a full pixel so that it stays an integer.
void bilinear_source(int x, int factor, int small_size, int* first, int* second, int* weight) {
  const int twice = 2 * x + 1 - factor;
  if (twice <= 0) {
    *first = *second = 0;
    *weight = 0;
    return;
  }
  *first = twice / (2 * factor);
  *second = std::min(*first + 1, small_size - 1);
  // Weight of the second in 256ths, rounded.
  *weight = ((twice % (2 * factor)) * 256 + factor) / (2 * factor);
}

}  // namespace

void Compositor::blur(const std::uint8_t* frame, const Layout& layout, const std::uint8_t* mask,
                      std::ptrdiff_t mask_stride, float strength, std::uint8_t* out, std::ptrdiff_t out_stride,
                      const RowOps& ops) {
  const std::size_t row_bytes = static_cast<std::size_t>(layout.width) * layout.channels;
  if (strength == 0.0f) {
    if (out == frame) return;
    for (int y = 0; y < layout.height; ++y) std::memmove(out + y * out_stride, frame + y * layout.stride, row_bytes);
    return;
  }
  const BlurPlan plan = plan_blur(layout.width, layout.height, strength);
  reduce(frame, layout, mask, mask_stride, plan, false, ops);
  blur_planes(plan, ops);
  if (!normalise(plan, layout.channels)) {
    // No background anywhere: the plain blur of the frame stands in.
    reduce(frame, layout, mask, mask_stride, plan, true, ops);
    blur_planes(plan, ops);
    normalise(plan, layout.channels);
  }
  std::int32_t* col = column_.get();
  for (int x = 0; x < layout.width; ++x) {
    bilinear_source(x, plan.factor, plan.small_width, &col[3 * x], &col[3 * x + 1], &col[3 * x + 2]);
  }
  const int runs = plan_widen_runs(layout);
  // Two widened reduced rows, reused while the output rows stay between them.
  std::uint8_t* wide[2] = {wide_.get(), wide_.get() + row_bytes};
  int wide_row[2] = {-1, -1};
  for (int y = 0; y < layout.height; ++y) {
    int top = 0;
    int bottom = 0;
    int t = 0;
    bilinear_source(y, plan.factor, plan.small_height, &top, &bottom, &t);
    auto slot_of = [&](int row) { return wide_row[0] == row ? 0 : wide_row[1] == row ? 1 : -1; };
    int first = slot_of(top);
    if (first < 0) {
      first = wide_row[0] == bottom ? 1 : 0;
      widen_row(plan, layout, top, runs, ops, wide[first]);
      wide_row[first] = top;
    }
    int second = slot_of(bottom);
    if (second < 0) {
      second = 1 - first;
      widen_row(plan, layout, bottom, runs, ops, wide[second]);
      wide_row[second] = bottom;
    }
    const std::uint8_t* rows[2] = {wide[first], wide[second]};
    ops.blend(frame + y * layout.stride, mask + y * mask_stride, rows[0], rows[1], t, layout.width,
              layout.channels, out + y * out_stride);
  }
}

void Compositor::replace(const std::uint8_t* frame, const Layout& layout, const std::uint8_t* mask,
                         std::ptrdiff_t mask_stride, const std::uint8_t* background,
                         std::ptrdiff_t background_stride, std::uint8_t* out, std::ptrdiff_t out_stride,
                         const RowOps& ops) {
  for (int y = 0; y < layout.height; ++y) {
    const std::uint8_t* back = background + y * background_stride;
    ops.blend(frame + y * layout.stride, mask + y * mask_stride, back, back, 0, layout.width, layout.channels,
              out + y * out_stride);
  }
}

}  // namespace compose
}  // namespace zol
