#include "zol/alpha_pixels.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/hook.h"
#include "platform/image/alpha_pixels_internal.h"

namespace zol {
namespace platform {
namespace {

void* system_malloc(std::size_t size) { return std::malloc(size); }

Hook<PixelAllocator> g_allocator(system_malloc);

const char kAllocationFailed[] = "Unable to allocate memory for pixel data";
const char kContextFailed[] = "Unable to create bitmap context";

// A point size truncated toward zero; -1 when it is no usable map size.
long long truncate_points(double points) {
  if (!(points >= 0.0) || points >= 2147483648.0) return -1;
  return static_cast<long long>(points);
}

// Draws the image's alpha over the whole map, scaled to fill it, by area
// averaging: a map pixel is the mean of the source alpha over its
// footprint, rounded to the nearest byte, so an opaque region stays exactly
// 255 and a transparent one 0. In exact integers: the source (n pixels
// across) and the map (m pixels) are laid over a common length n x m, where
// source pixel i covers [i m, (i + 1) m) and map pixel x covers
// [x n, (x + 1) n); each source pixel weighs its overlap, and the weights
// of a map pixel add up to n.
void render_alpha(const Image& image, unsigned char* map, int width, int height) {
  const std::size_t map_width = static_cast<std::size_t>(width);
  if (!image.has_alpha()) {
    std::memset(map, 255, map_width * static_cast<std::size_t>(height));
    return;
  }
  const std::uint64_t pw = static_cast<std::uint64_t>(image.pixel_width());
  const std::uint64_t ph = static_cast<std::uint64_t>(image.pixel_height());
  const std::uint64_t mw = static_cast<std::uint64_t>(width);
  const std::uint64_t mh = static_cast<std::uint64_t>(height);
  const std::uint64_t total = pw * ph;
  const unsigned char* alpha = image.rgba() + 3;
  for (std::uint64_t y = 0; y < mh; ++y) {
    const std::uint64_t top = y * ph, bottom = top + ph;
    unsigned char* out = map + y * map_width;
    for (std::uint64_t x = 0; x < mw; ++x) {
      const std::uint64_t left = x * pw, right = left + pw;
      std::uint64_t sum = 0;
      for (std::uint64_t j = top / mh; j * mh < bottom; ++j) {
        const std::uint64_t wy = std::min(bottom, (j + 1) * mh) - std::max(top, j * mh);
        const unsigned char* row = alpha + j * pw * 4;
        std::uint64_t across = 0;
        for (std::uint64_t i = left / mw; i * mw < right; ++i) {
          const std::uint64_t wx = std::min(right, (i + 1) * mw) - std::max(left, i * mw);
          across += wx * row[i * 4];
        }
        sum += wy * across;
      }
      out[x] = static_cast<unsigned char>((sum + total / 2) / total);
    }
  }
}

}  // namespace

PixelAllocator set_pixel_allocator(PixelAllocator allocator) { return g_allocator.set(allocator); }

}  // namespace platform
}  // namespace zol

AlphaPixelsException::AlphaPixelsException(std::string reason)
    : name_("AlphaPixelsException"), reason_(std::move(reason)) {}

const char* AlphaPixelsException::what() const noexcept { return reason_.c_str(); }
const std::string& AlphaPixelsException::name() const { return name_; }
const std::string& AlphaPixelsException::reason() const { return reason_; }

AlphaPixels::AlphaPixels() = default;

AlphaPixels::~AlphaPixels() { std::free(pixelData); }

AlphaPixels* AlphaPixels::initWithImage(const zol::Image& image) {
  using namespace zol::platform;
  // A second initialisation replaces the first map.
  std::free(pixelData);
  pixelData = nullptr;
  width_ = 0;
  height_ = 0;

  const long long w = truncate_points(image.width());
  const long long h = truncate_points(image.height());
  // alphaAtX indexes the map in 32-bit arithmetic, so a map must stay below
  // 2^31 bytes; a bigger one cannot be addressed and gets no context.
  if (w < 0 || h < 0 || w * h > std::numeric_limits<std::int32_t>::max()) throw AlphaPixelsException(kContextFailed);
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);

  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // At least one byte, so that an empty map is not mistaken for a failure.
  pixelData = static_cast<char*>(g_allocator.get()(bytes > 0 ? bytes : 1));
  if (!pixelData) throw AlphaPixelsException(kAllocationFailed);
  std::memset(pixelData, 0, bytes);

  // A context needs at least one pixel to draw into and an image with
  // pixels to draw; the map stays allocated (and zero) otherwise.
  if (width_ < 1 || height_ < 1 || image.pixel_width() < 1 || image.pixel_height() < 1 || !image.rgba()) {
    throw AlphaPixelsException(kContextFailed);
  }
  render_alpha(image, reinterpret_cast<unsigned char*>(pixelData), width_, height_);
  return this;
}

// A point outside the map (or a reader without one) is not opaque: the
// test never reads beyond the map.
float AlphaPixels::alphaAtX(int x, int y) const {
  if (pixelData == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return 0.0f;
  return static_cast<unsigned char>(pixelData[width_ * y + x]) == 255 ? 1.0f : 0.0f;
}

char* AlphaPixels::dataPtr() const { return pixelData; }
int AlphaPixels::width() const { return width_; }
int AlphaPixels::height() const { return height_; }
