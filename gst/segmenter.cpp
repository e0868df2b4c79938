/*
 * Wraps one segmentation context for the GStreamer elements. start creates and configures the
 * context. feed hands each frame to the library as unpadded B, G, R rows, read in place or packed
 * first, and stores the mask and the run report. turned_bgr rotates the last fed frame on demand.
 * pack_bgr and unpack_bgr convert between the packed layouts, and Background scales a decoded
 * image to cover a frame, reusing the result while size and layout stay the same.
 */
#include "gst/segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zol/zol.h"

namespace zol_gst {

Segmenter::~Segmenter() { stop(); }

bool Segmenter::start(const Settings& settings, std::string* error) {
  // Stopping first lets a second start release the earlier context instead of losing it.
  stop();
  settings_ = settings;
  context_ = zol_create_context(settings.model);
  if (context_ == nullptr) {
    const char* reason = zol_last_error();
    *error = reason != nullptr && reason[0] != '\0' ? reason : "the segmentation context could not be created";
    return false;
  }
  // Threads 0 means automatic. This refusal, like the layout refusal below, frees the new context,
  // so started() reports false.
  if (zol_set_num_threads(context_, settings.threads) != 0) {
    *error = "the library refused " + std::to_string(settings.threads) + " threads";
    stop();
    return false;
  }
  // Layout 0 is the library's default, so only a nonzero layout is set.
  if (settings.layout != 0 && zol_set_input_layout(context_, settings.layout) != 0) {
    const char* reason = zol_last_error();
    *error = std::string("the oriented layout is not available") +
             (reason != nullptr && reason[0] != '\0' ? std::string(": ") + reason : std::string());
    stop();
    return false;
  }
  return true;
}

void Segmenter::stop() {
  if (context_ != nullptr) zol_destroy_context(context_);
  context_ = nullptr;
  fed_ = nullptr;
  turned_valid_ = false;
}

void pack_bgr(const FrameView& frame, std::uint8_t* dst) {
  const int c = frame.layout.channels;
  // Byte positions of blue and red within a pixel.
  const int b = frame.layout.red_first ? 2 : 0;
  // For RGBx, b is 2 and r is 0, so source byte 2 lands in d[0].
  const int r = frame.layout.red_first ? 0 : 2;
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* s = frame.data + static_cast<std::size_t>(y) * frame.stride;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * frame.width * 3;
    // Rows still advance by stride, so any padding after a row is dropped even in this copy.
    if (c == 3 && !frame.layout.red_first) {
      std::memcpy(d, s, static_cast<std::size_t>(frame.width) * 3);
      continue;
    }
    // Green is byte 1 in every layout, and stepping by c skips the fourth byte.
    for (int x = 0; x < frame.width; ++x, s += c, d += 3) {
      d[0] = s[b];
      d[1] = s[1];
      d[2] = s[r];
    }
  }
}

void unpack_bgr(const std::uint8_t* bgr, int width, int height, Layout layout, std::uint8_t fourth,
                std::uint8_t* dst, int dst_stride) {
  const int c = layout.channels;
  const int b = layout.red_first ? 2 : 0;
  const int r = layout.red_first ? 0 : 2;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* s = bgr + static_cast<std::size_t>(y) * width * 3;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * dst_stride;
    if (c == 3 && !layout.red_first) {
      std::memcpy(d, s, static_cast<std::size_t>(width) * 3);
      continue;
    }
    for (int x = 0; x < width; ++x, s += 3, d += c) {
      d[b] = s[0];
      d[1] = s[1];
      d[r] = s[2];
      if (c == 4) d[3] = fourth;
    }
  }
}

bool Segmenter::feed(const FrameView& frame, std::string* error) {
  if (context_ == nullptr) {
    *error = "the element has no segmentation context";
    return false;
  }
  const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
  // A B, G, R frame without padding is read in place; every other layout
  // is packed first.
  std::uint8_t* input;
  // zol_feed_frame takes no stride, so reading in place also needs a stride of exactly width x 3.
  if (frame.layout.channels == 3 && !frame.layout.red_first && frame.stride == frame.width * 3) {
    // The library only reads the frame; its signature predates const.
    input = const_cast<std::uint8_t*>(frame.data);
  } else {
    packed_.resize(pixels * 3);
    pack_bgr(frame, packed_.data());
    input = packed_.data();
  }
  // The mask holds width x height bytes for every rotation, since turning swaps the sides but
  // keeps the count.
  mask_.resize(pixels);
  // Cleared before feeding so turned_bgr rotates this frame, not the previous one, whatever the
  // outcome.
  turned_valid_ = false;
  if (zol_feed_frame(context_, input, frame.width, frame.height, settings_.rotation, mask_.data()) != 0) {
    *error = "the library refused a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height);
    fed_ = nullptr;
    return false;
  }
  // fed_ may point into the caller's frame, so turned_bgr can read it only while that frame is
  // still alive.
  fed_ = input;
  fed_width_ = frame.width;
  fed_height_ = frame.height;
  // For example, 640 x 480 at rotation 90 gives a 480 x 640 mask.
  const bool quarter = settings_.rotation == 90 || settings_.rotation == 270;
  out_width_ = quarter ? frame.height : frame.width;
  out_height_ = quarter ? frame.width : frame.height;
  zol_frame_info info{};
  // When the report is refused, the previous frame's values stay.
  if (zol_get_frame_info(context_, &info) == 0) {
    fresh_ = info.ran_network != 0;
    frames_since_run_ = info.frames_since_run;
    network_ms_ = info.network_ms;
  }
  return true;
}

const std::uint8_t* Segmenter::turned_bgr() {
  if (fed_ == nullptr) return nullptr;
  if (!turned_valid_) {
    turned_.resize(static_cast<std::size_t>(fed_width_) * fed_height_ * 3);
    int w = 0;
    int h = 0;
    // The rotated size comes back in w and h, but out_width_ and out_height_ already hold it.
    zol::zol_rotate_rgbrgb<unsigned char>(const_cast<std::uint8_t*>(fed_), fed_width_, fed_height_, 3,
                                          settings_.rotation, turned_.data(), w, h);
    turned_valid_ = true;
  }
  return turned_.data();
}

bool Background::load(const std::string& path, std::string* error) {
  std::string reason;
  auto image = zol::Image::imageWithContentsOfFile(path, &reason);
  if (!image) {
    *error = "cannot read the background '" + path + "'" + (reason.empty() ? "" : ": " + reason);
    return false;
  }
  image_ = std::move(image);
  // Zeroing the cached size makes fit rebuild from the new image even at an unchanged size.
  width_ = height_ = 0;
  return true;
}

const std::uint8_t* Background::fit(int width, int height, Layout layout) {
  if (!image_) return nullptr;
  if (width == width_ && height == height_ && layout.channels == layout_.channels &&
      layout.red_first == layout_.red_first) {
    return fitted_.data();
  }
  const int iw = image_->pixel_width();
  const int ih = image_->pixel_height();
  const unsigned char* rgba = image_->rgba();
  // Cover: the larger scale fills both sides; the excess is cropped evenly.
  const double scale = std::max(static_cast<double>(width) / iw, static_cast<double>(height) / ih);
  const double x0 = (iw - width / scale) / 2.0;
  const double y0 = (ih - height / scale) / 2.0;
  const int c = layout.channels;
  const int b = layout.red_first ? 2 : 0;
  const int r = layout.red_first ? 0 : 2;
  // Filled with 255 so the fourth byte of a 4-byte layout ends up opaque.
  fitted_.assign(static_cast<std::size_t>(width) * height * c, 255);
  for (int y = 0; y < height; ++y) {
    // Pixel centres map back into the image; clamping makes edge pixels repeat the border, and yb
    // is capped the same way.
    const double sy = std::clamp(y0 + (y + 0.5) / scale - 0.5, 0.0, ih - 1.0);
    const int ya = static_cast<int>(sy);
    const int yb = std::min(ya + 1, ih - 1);
    const double fy = sy - ya;
    for (int x = 0; x < width; ++x) {
      const double sx = std::clamp(x0 + (x + 0.5) / scale - 0.5, 0.0, iw - 1.0);
      const int xa = static_cast<int>(sx);
      const int xb = std::min(xa + 1, iw - 1);
      const double fx = sx - xa;
      std::uint8_t* d = &fitted_[(static_cast<std::size_t>(y) * width + x) * c];
      for (int k = 0; k < 3; ++k) {
        const double top = rgba[(static_cast<std::size_t>(ya) * iw + xa) * 4 + k] * (1 - fx) +
                           rgba[(static_cast<std::size_t>(ya) * iw + xb) * 4 + k] * fx;
        const double bottom = rgba[(static_cast<std::size_t>(yb) * iw + xa) * 4 + k] * (1 - fx) +
                              rgba[(static_cast<std::size_t>(yb) * iw + xb) * 4 + k] * fx;
        // Bilinear blend of the four neighbours, rounded by adding 0.5.
        const int v = static_cast<int>(top * (1 - fy) + bottom * fy + 0.5);
        // The image is R, G, B; k 0 is red.
        d[k == 0 ? r : (k == 2 ? b : 1)] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  width_ = width;
  height_ = height;
  layout_ = layout;
  return fitted_.data();
}

}  // namespace zol_gst
