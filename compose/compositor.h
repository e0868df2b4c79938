#ifndef ZOL_COMPOSE_COMPOSITOR_H
#define ZOL_COMPOSE_COMPOSITOR_H

// The compositor behind zol_compose_blur and zol_compose_replace: the
// algorithm and its scratch. Arguments are checked by the public functions.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "compose/rows.h"

namespace zol {
namespace compose {

// An image the compositor reads or writes: width x height pixels of
// `channels` bytes, rows `stride` bytes apart.
struct Layout {
  int width;
  int height;
  int channels;
  std::ptrdiff_t stride;
};

// How a blur of a given strength is computed for a frame size.
struct BlurPlan {
  int factor;         // full-resolution pixels per reduced pixel, each way
  int small_width;    // reduced size: ceil(width / factor) x ceil(height / factor)
  int small_height;
  int radius;         // taps each side of the reduced blur
  float weights[32];  // weights[0] the centre, weights[k] at distance k
};

constexpr int kMaxRadius = 31;
constexpr int kMinFactor = 2;
constexpr int kMaxFactor = 128;

// The reduced-resolution blur for a frame of width x height at strength
// 0 < strength <= 1. The whole chain (block average, Gaussian, bilinear
// return) has a standard deviation of about 2.5 % of the shorter side at
// strength 1.
BlurPlan plan_blur(int width, int height, float strength);

// Grow-only array that never initialises (untouched pages cost nothing).
template <typename T>
class Scratch {
 public:
  bool reserve(std::size_t count) {
    if (count <= capacity_) return true;
    T* fresh = new (std::nothrow) T[count];
    if (fresh == nullptr) return false;
    data_.reset(fresh);
    capacity_ = count;
    return true;
  }
  T* get() { return data_.get(); }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t capacity_ = 0;
};

class Compositor {
 public:
  // Makes room for frames of width x height (any strength, 3 or 4
  // channels); false when memory runs out. Allocates only for a size
  // larger than any before.
  bool reserve(int width, int height);

  // The blurred-background composite; reserve() must have succeeded for
  // the frame's size. out may be frame (same stride).
  void blur(const std::uint8_t* frame, const Layout& layout, const std::uint8_t* mask, std::ptrdiff_t mask_stride,
            float strength, std::uint8_t* out, std::ptrdiff_t out_stride, const RowOps& ops);

  void replace(const std::uint8_t* frame, const Layout& layout, const std::uint8_t* mask,
               std::ptrdiff_t mask_stride, const std::uint8_t* background, std::ptrdiff_t background_stride,
               std::uint8_t* out, std::ptrdiff_t out_stride, const RowOps& ops);

 private:
  // Weighted block sums of the frame into planes_ (3 colours, then the
  // weight); `uniform` weighs every pixel 1 (the plain blur).
  void reduce(const std::uint8_t* frame, const Layout& layout, const std::uint8_t* mask,
              std::ptrdiff_t mask_stride, const BlurPlan& plan, bool uniform, const RowOps& ops);
  // Gaussian of the four planes, zero outside the image.
  void blur_planes(const BlurPlan& plan, const RowOps& ops);
  // Colours = blurred sums / blurred weight into small_; pixels without
  // weight take the colour of the nearest one with. False when no pixel
  // has weight.
  bool normalise(const BlurPlan& plan, int channels);
  // The runs of widen_row for this layout, from column_; 0 runs when a
  // row is too short for them or a run's bytes do not fit one window.
  int plan_widen_runs(const Layout& layout);
  // The reduced row `row` brought to full width (bilinear) into `dst`.
  void widen_row(const BlurPlan& plan, const Layout& layout, int row, int runs, const RowOps& ops, std::uint8_t* dst);

  int width_ = 0;
  int height_ = 0;
  Scratch<std::uint32_t> num_;      // column sums, width x 4
  Scratch<std::uint32_t> den_;      // column weight sums, width
  Scratch<float> planes_;           // 4 planes of the reduced size
  Scratch<float> blurred_;          // 4 planes after the horizontal pass
  Scratch<float> padded_;           // one reduced row with zeros each side
  Scratch<float> zeros_;            // a reduced row of zeros
  Scratch<std::uint8_t> small_;     // reduced colours, 4 bytes a pixel slot
  Scratch<std::int32_t> queue_;     // fill order of the nearest-colour search: x, y pairs
  Scratch<std::uint8_t> has_colour_;
  Scratch<std::uint8_t> wide_;      // two widened rows, width x 4 each
  Scratch<std::int32_t> column_;    // per column: left reduced index, right, weight of right
  Scratch<WidenRun> runs_;          // the same, 16 output bytes at a time
};

}  // namespace compose
}  // namespace zol

#endif
