#ifndef ZOL_TESTS_COMPOSE_COMPOSE_TEST_UTIL_H
#define ZOL_TESTS_COMPOSE_COMPOSE_TEST_UTIL_H

// Scenes for the compositor tests: a textured background with a round
// person in front, and the whole-frame-blur composite that the
// compositor's background-only blur is measured against.

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zol_test {

// An interleaved image with padded rows.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;
  int stride = 0;
  std::vector<std::uint8_t> bytes;

  Picture() = default;
  Picture(int w, int h, int c, int padding = 0, std::uint8_t fill = 0)
      : width(w), height(h), channels(c), stride(w * c + padding),
        bytes(static_cast<std::size_t>(stride) * h, fill) {}
  std::uint8_t* row(int y) { return bytes.data() + static_cast<std::size_t>(y) * stride; }
  const std::uint8_t* row(int y) const { return bytes.data() + static_cast<std::size_t>(y) * stride; }
  std::uint8_t& at(int x, int y, int c) { return row(y)[x * channels + c]; }
  std::uint8_t at(int x, int y, int c) const { return row(y)[x * channels + c]; }
};

// A round person of `radius` at the centre: the mask is 255 inside
// radius - edge, 0 from radius on, a linear ramp between.
struct Scene {
  int width;
  int height;
  double radius;
  double edge;
  double distance(int x, int y) const;  // from the person's outline, negative inside
  std::vector<std::uint8_t> mask() const;
};

// A background full of fine detail: stripes, a checkerboard and a colour
// ramp, different in each channel.
Picture textured_background(int width, int height, int channels, int padding = 0);

// The background with the person painted in `colour` where the mask is
// 255; the soft edge shows the background under a fixed grey, alike for
// every colour.
Picture paint_person(const Scene& scene, const Picture& background, const std::uint8_t colour[3]);

// The straightforward composite: a Gaussian blur (standard deviation
// sigma, reflected border) of the whole frame, then the same per-pixel blend.
Picture whole_frame_blur_composite(const Picture& frame, const std::vector<std::uint8_t>& mask, double sigma);

// Mean absolute difference of the colour bytes of the pixels that `take`
// selects.
template <typename Take>
double mean_difference(const Picture& a, const Picture& b, Take take) {
  double sum = 0.0;
  long count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (!take(x, y)) continue;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(a.at(x, y, c)) - int(b.at(x, y, c)));
      count += 3;
    }
  }
  return count > 0 ? sum / count : 0.0;
}

}  // namespace zol_test

#endif
