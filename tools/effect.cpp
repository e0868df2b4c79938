/*
 * Fits a still background image to each frame size and passes frames with their masks to the
 * library's compositor, which either blurs the background or replaces it. Backdrop::load checks
 * the size a file announces against the pixel budget before decoding it, then keeps the pixels as
 * packed B, G, R. Backdrop::fit uses cover_crop to pick a centred region, copies or scales it to
 * the frame, and caches the result for that size. Effect::render asks for a fitted backdrop only
 * after use_backdrop has switched it to replace mode.
 */
#include "tools/effect.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "tools/image_writer.h"
#include "zol/compose.h"
#include "zol/image.h"

namespace zol_tool {

namespace {

// swscale's vector code may read a little past the last pixel it uses.
constexpr std::size_t kSlack = 64;

}  // namespace

// The two shapes are compared by cross-multiplying in 64 bits, which needs no floats and cannot
// overflow int. For a 1920x1080 source and a 720x1280 target, 1920*1280 >= 720*1080, so the width
// becomes (1080*720 + 640) / 1280 = 608 and x = (1920 - 608) / 2 = 656. Equal shapes also take
// this branch and keep the whole width.
Crop cover_crop(int source_width, int source_height, int target_width, int target_height) {
  const long long sw = source_width;
  const long long sh = source_height;
  const long long tw = target_width;
  const long long th = target_height;
  Crop crop{0, 0, source_width, source_height};
  if (sw * th >= tw * sh) {
    // The source is wider than the target: its full height, cut at the sides.
    crop.width = static_cast<int>(std::min(sw, std::max(1LL, (sh * tw + th / 2) / th)));
  } else {
    // The taller case rounds the same way: a 1080x1920 source for a 1280x720 target keeps a height
    // of (1080*720 + 640) / 1280 = 608, centred at y = 656. The clamps keep at least one row and
    // never more than the source has.
    crop.height = static_cast<int>(std::min(sh, std::max(1LL, (sw * th + tw / 2) / tw)));
  }
  crop.x = (source_width - crop.width) / 2;
  crop.y = (source_height - crop.height) / 2;
  return crop;
}

bool Backdrop::load(const std::string& path, std::int64_t max_pixels, std::string* error) {
  int announced_width = 0;
  int announced_height = 0;
  std::string reason;
  if (!read_image_size(path, announced_width, announced_height, &reason)) {
    *error = "cannot read background image '" + path + "': " + reason;
    return false;
  }
  // The product is taken in 64 bits, so a file that announces a huge size is refused before any
  // pixel is decoded.
  if (static_cast<std::int64_t>(announced_width) * announced_height > max_pixels) {
    *error = "background image '" + path + "' is " + std::to_string(announced_width) + "x" +
             std::to_string(announced_height) + " pixels, over the limit of " + std::to_string(max_pixels) +
             " (raise it with --max-pixels)";
    return false;
  }
  std::shared_ptr<zol::Image> image = zol::Image::imageWithContentsOfFile(path, &reason);
  if (!image) {
    *error = "cannot read background image '" + path + "': " + reason;
    return false;
  }
  width_ = image->pixel_width();
  height_ = image->pixel_height();
  const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  // Sized from the decoded image, not from the header. The kSlack zero bytes past the end give
  // swscale room to read ahead.
  bgr_.assign(pixels * 3 + kSlack, 0);
  const unsigned char* rgba = image->rgba();
  for (std::size_t i = 0; i < pixels; ++i) {
    bgr_[3 * i + 0] = rgba[4 * i + 2];
    bgr_[3 * i + 1] = rgba[4 * i + 1];
    bgr_[3 * i + 2] = rgba[4 * i + 0];
  }
  // Drops the cached fit, so the next fit call rescales the new image even when the size has not
  // changed.
  fitted_width_ = fitted_height_ = 0;
  return true;
}

const unsigned char* Backdrop::fit(int width, int height, std::string* error) {
  if (width == fitted_width_ && height == fitted_height_) return fitted_.data();
  const Crop crop = cover_crop(width_, height_, width, height);
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  fitted_.assign(row * static_cast<std::size_t>(height) + kSlack, 0);
  const std::size_t source_row = static_cast<std::size_t>(width_) * 3;
  const unsigned char* corner = bgr_.data() + static_cast<std::size_t>(crop.y) * source_row + crop.x * 3;
  // The crop is already the target size, so rows are copied as they are. Each row needs its own
  // memcpy because the source stride is the full image width.
  if (crop.width == width && crop.height == height) {
    for (int y = 0; y < height; ++y) std::memcpy(&fitted_[y * row], corner + y * source_row, row);
  } else {
    // A scaler is built and freed on each call; the cache check at the top keeps this to once per
    // new frame size. A failure also clears the cache, so the next call tries again.
    SwsContext* sws = sws_getContext(crop.width, crop.height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_BGR24,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
      *error = "cannot scale the background image to " + std::to_string(width) + "x" + std::to_string(height);
      fitted_width_ = fitted_height_ = 0;
      return nullptr;
    }
    const std::uint8_t* source[4] = {corner, nullptr, nullptr, nullptr};
    const int source_stride[4] = {static_cast<int>(source_row), 0, 0, 0};
    std::uint8_t* target[4] = {fitted_.data(), nullptr, nullptr, nullptr};
    const int target_stride[4] = {static_cast<int>(row), 0, 0, 0};
    sws_scale(sws, source, source_stride, 0, crop.height, target, target_stride);
    sws_freeContext(sws);
  }
  fitted_width_ = width;
  fitted_height_ = height;
  return fitted_.data();
}

Effect::Effect() : compositor_(zol_compositor_create()) {}

Effect::~Effect() { zol_compositor_destroy(compositor_); }

// The mask stride is width because the mask has one byte a pixel. out is resized in place, so its
// storage is reused from frame to frame while the size stays the same.
bool Effect::render(const unsigned char* frame, const unsigned char* mask, int width, int height,
                    std::vector<unsigned char>& out, std::string* error) {
  const int row = width * 3;
  out.resize(static_cast<std::size_t>(row) * static_cast<std::size_t>(height));
  int status = ZOL_COMPOSE_OK;
  if (replace_) {
    const unsigned char* background = backdrop_.fit(width, height, error);
    if (background == nullptr) return false;
    status = zol_compose_replace(compositor_, frame, width, height, 3, row, mask, width, background, row, out.data(),
                                 row);
  } else {
    status = zol_compose_blur(compositor_, frame, width, height, 3, row, mask, width, strength_, out.data(), row);
  }
  if (status != ZOL_COMPOSE_OK) {
    *error = status == ZOL_COMPOSE_ERR_MEMORY ? "out of memory for the background effect"
                                              : "the background effect refused the frame (code " +
                                                    std::to_string(status) + ")";
    return false;
  }
  return true;
}

void grey_to_bgr(const unsigned char* grey, int width, int height, std::vector<unsigned char>& out) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  out.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = grey[i];
}

}  // namespace zol_tool
