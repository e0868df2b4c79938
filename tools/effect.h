#ifndef ZOL_TOOLS_EFFECT_H
#define ZOL_TOOLS_EFFECT_H

// The background effect of `zol bokeh`: the library's compositor, either
// blurring the frame's own background or putting the person over another
// image.

#include <cstdint>
#include <string>
#include <vector>

namespace zol_tool {

// A still image used as the new background, fitted to each frame size: scaled
// (keeping its shape) until it covers the frame, then cut to the frame around
// its centre.
class Backdrop {
 public:
  // Reads a PNG or JPEG of at most max_pixels pixels; false with a one-line
  // reason in *error.
  bool load(const std::string& path, std::int64_t max_pixels, std::string* error);

  // The backdrop as width x height B, G, R bytes, rows without padding;
  // null (with *error) when it cannot be scaled. Kept until the next call
  // for another size.
  const unsigned char* fit(int width, int height, std::string* error);

 private:
  std::vector<unsigned char> bgr_;
  int width_ = 0;
  int height_ = 0;
  std::vector<unsigned char> fitted_;
  int fitted_width_ = 0;
  int fitted_height_ = 0;
};

// The part of a source of source_width x source_height that covers a
// target of target_width x target_height when scaled evenly: its size and
// offset, centred.
struct Crop {
  int x, y, width, height;
};
Crop cover_crop(int source_width, int source_height, int target_width, int target_height);

// Renders frames with one compositor, kept between frames.
class Effect {
 public:
  Effect();
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // strength 0..1 for the blur; a loaded backdrop replaces the background
  // instead.
  void set_strength(float strength) { strength_ = strength; }
  Backdrop* backdrop() { return &backdrop_; }
  void use_backdrop() { replace_ = true; }

  // frame: width x height B, G, R bytes; mask: width x height bytes. Fills
  // out with the result; false with a one-line reason in *error.
  bool render(const unsigned char* frame, const unsigned char* mask, int width, int height,
              std::vector<unsigned char>& out, std::string* error);

 private:
  void* compositor_ = nullptr;
  float strength_ = 0.5f;
  bool replace_ = false;
  Backdrop backdrop_;
};

// A grey mask as 3 equal bytes a pixel, for writers that want colour.
void grey_to_bgr(const unsigned char* grey, int width, int height, std::vector<unsigned char>& out);

}  // namespace zol_tool

#endif
