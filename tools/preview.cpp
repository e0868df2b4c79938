/*
 * Blurs an interleaved 3-byte-a-pixel image with three separable box passes and blends it with the
 * sharp frame, using a one-byte mask per pixel as opacity. Each pass of box_blur3 runs horizontal
 * lines into the scratch buffer and then vertical lines back into dst, and dst becomes the input
 * of the next pass. BokehRenderer keeps its blur and scratch buffers between calls and resizes
 * them to each frame.
 */
#include "tools/preview.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zol_tool {

namespace {

// One box pass along a line of n pixels, 3 channels, `step` bytes apart.
void box_line(const unsigned char* src, unsigned char* dst, int n, std::ptrdiff_t step, int radius) {
  const int taps = 2 * radius + 1;
  for (int c = 0; c < 3; ++c) {
    // Indices are clamped to [0, n-1], so with radius 2 the window at i = 0 reads pixel 0 three
    // times.
    auto at = [&](int i) -> int { return src[static_cast<std::ptrdiff_t>(std::min(std::max(i, 0), n - 1)) * step + c]; };
    int sum = 0;
    // Seeds the running sum with the window centred on pixel 0.
    for (int i = -radius; i <= radius; ++i) sum += at(i);
    for (int i = 0; i < n; ++i) {
      // Adds half the tap count to round to nearest: radius 1 gives 3 taps, and a sum of 7 becomes
      // (7 + 1) / 3 = 2.
      dst[static_cast<std::ptrdiff_t>(i) * step + c] = static_cast<unsigned char>((sum + taps / 2) / taps);
      // Slides the window one pixel by adding the entering pixel and dropping the leaving one.
      sum += at(i + radius + 1) - at(i - radius);
    }
  }
}

}  // namespace

void box_blur3(const unsigned char* src, unsigned char* dst, unsigned char* scratch, int width, int height,
               int radius) {
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  const std::size_t bytes = row * static_cast<std::size_t>(height);
  // A radius below 1 would give a window of one pixel or none, so the frame is copied unchanged.
  if (radius < 1) {
    std::memcpy(dst, src, bytes);
    return;
  }
  const unsigned char* in = src;
  // From the second pass, dst is both input and output; this works because the row step reads all
  // of dst into scratch before the column step writes dst again.
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < height; ++y) box_line(in + row * y, scratch + row * y, width, 3, radius);
    for (int x = 0; x < width; ++x) {
      box_line(scratch + 3 * static_cast<std::size_t>(x), dst + 3 * static_cast<std::size_t>(x), height,
               static_cast<std::ptrdiff_t>(row), radius);
    }
    in = dst;
  }
}

// One 48th of the shorter side, at least 1: 1920x1080 gives 22, and 64x40 gives 0, which becomes
// 1.
int BokehRenderer::radius_for(int width, int height) { return std::max(1, std::min(width, height) / 48); }

void BokehRenderer::render(const unsigned char* frame, const unsigned char* mask, int width, int height,
                           std::vector<unsigned char>& out) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  blurred_.resize(pixels * 3);
  scratch_.resize(pixels * 3);
  out.resize(pixels * 3);
  box_blur3(frame, blurred_.data(), scratch_.data(), width, height, radius_for(width, height));
  for (std::size_t i = 0; i < pixels; ++i) {
    const int m = mask[i];
    for (int c = 0; c < 3; ++c) {
      const std::size_t k = 3 * i + c;
      // A mask byte of 255 keeps the frame, 0 keeps the blur; adding 127 rounds the division by
      // 255.
      out[k] = static_cast<unsigned char>((frame[k] * m + blurred_[k] * (255 - m) + 127) / 255);
    }
  }
}

void grey_to_bgr(const unsigned char* grey, int width, int height, std::vector<unsigned char>& out) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  out.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = grey[i];
}

}  // namespace zol_tool
