/*
 * Builds the synthetic scenes for the compositor tests and the reference result they are compared
 * with. Scene::mask turns each pixel's signed distance from a centred circle into an alpha byte.
 * paint_person uses that mask to draw the person over a textured_background.
 * whole_frame_blur_composite blurs the whole frame and blends it back under the same mask.
 * mean_difference then compares two such Pictures over the pixels a predicate picks.
 */
#include "compose/compose_test_util.h"

#include <algorithm>
#include <cmath>

namespace zol_test {

double Scene::distance(int x, int y) const {
  // The pixel centre is measured from the image centre. For width 64, x = 32 gives dx = 0.5.
  const double dx = x + 0.5 - width / 2.0;
  const double dy = y + 0.5 - height / 2.0;
  return std::sqrt(dx * dx + dy * dy) - radius;
}

std::vector<std::uint8_t> Scene::mask() const {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double d = distance(x, y);
      // Alpha is -d / edge clamped to [0, 1]. For d = -edge / 2 it is 0.5, which lround makes 128.
      const double a = std::min(1.0, std::max(0.0, -d / edge));
      m[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::lround(a * 255.0));
    }
  }
  return m;
}

Picture textured_background(int width, int height, int channels, int padding) {
  Picture p(width, height, channels, padding, 0x5A);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The stride grows with padding, but only the width columns are written, so the padding
      // bytes keep the 0x5A fill.
      p.at(x, y, 0) = static_cast<std::uint8_t>(((x / 2 + y / 2) % 2) ? 200 : 40);
      p.at(x, y, 1) = static_cast<std::uint8_t>((x % 3 == 0) ? 220 : 60 + (y * 97 / std::max(1, height)));
      p.at(x, y, 2) = static_cast<std::uint8_t>(((x * 7 + y * 13) % 11) * 20 + 15);
      if (channels == 4) p.at(x, y, 3) = static_cast<std::uint8_t>(x * 31 + y);
    }
  }
  return p;
}

Picture paint_person(const Scene& scene, const Picture& background, const std::uint8_t colour[3]) {
  Picture p = background;
  const std::vector<std::uint8_t> mask = scene.mask();
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const int m = mask[static_cast<std::size_t>(y) * p.width + x];
      if (m == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // Every mask value in 1..254 gives the same (background + 128) / 2, so a background 40
        // becomes 84 whatever the alpha or colour.
        p.at(x, y, c) = m == 255 ? colour[c] : static_cast<std::uint8_t>((p.at(x, y, c) + 128) / 2);
      }
    }
  }
  return p;
}

Picture whole_frame_blur_composite(const Picture& frame, const std::vector<std::uint8_t>& mask, double sigma) {
  const int w = frame.width;
  const int h = frame.height;
  // Taps cover three standard deviations. For sigma 1.5, r = 5 and the kernel has 11 taps,
  // normalised to sum 1.
  const int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k(2 * r + 1);
  double total = 0;
  for (int i = -r; i <= r; ++i) total += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& v : k) v /= total;
  auto reflect = [](int p, int n) {
    while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - 2 - p;
    return p;
  };
  // The blur is separable, horizontal into tmp and then vertical into blurred. It stays in doubles
  // until the blend.
  std::vector<double> tmp(static_cast<std::size_t>(w) * h * 3), blurred(tmp.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = -r; i <= r; ++i) s += k[i + r] * frame.at(reflect(x + i, w), y, c);
        tmp[(static_cast<std::size_t>(y) * w + x) * 3 + c] = s;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = -r; i <= r; ++i) s += k[i + r] * tmp[(static_cast<std::size_t>(reflect(y + i, h)) * w + x) * 3 + c];
        blurred[(static_cast<std::size_t>(y) * w + x) * 3 + c] = s;
      }
    }
  }
  Picture out = frame;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int m = mask[static_cast<std::size_t>(y) * w + x];
      for (int c = 0; c < 3; ++c) {
        const int b = static_cast<int>(std::lround(blurred[(static_cast<std::size_t>(y) * w + x) * 3 + c]));
        // This is a rounded blend. m = 255 keeps the frame pixel and m = 0 takes the blurred one.
        out.at(x, y, c) = static_cast<std::uint8_t>((frame.at(x, y, c) * m + b * (255 - m) + 127) / 255);
      }
    }
  }
  return out;
}

}  // namespace zol_test
