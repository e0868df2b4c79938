#ifndef ZOL_GST_SEGMENTER_H
#define ZOL_GST_SEGMENTER_H

// What the GStreamer elements share, free of GStreamer: one segmentation
// context fed from frames of any of the six packed layouts, the rotated
// colour frame when an element needs it, and the replacement background
// scaled to the frame. Only the public API of the library is used.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zol {
class Image;
}

namespace zol_gst {

// A packed frame layout: 3 or 4 bytes a pixel, blue or red first. The
// fourth byte (x or A) is never read as colour.
struct Layout {
  int channels = 3;
  bool red_first = false;  // RGB, RGBx, RGBA
};

// A view of caller pixels: rows `stride` bytes apart.
struct FrameView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  Layout layout;
};

struct Settings {
  int model = 0;     // 0 large, 1 small
  int rotation = 0;  // 0, 90, 180, 270 clockwise
  int layout = 0;    // 0 portrait, 1 oriented (zol_set_input_layout)
  int threads = 0;   // 0 automatic, else the network's threads (zol_set_num_threads)
};

class Segmenter {
 public:
  Segmenter() = default;
  ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // Creates the context; false with the library's reason in *error.
  bool start(const Settings& settings, std::string* error);
  void stop();
  bool started() const { return context_ != nullptr; }

  // Feeds one frame. Afterwards mask() holds out_width() x out_height()
  // bytes (the turned geometry) and fresh() says whether the network ran
  // for it. False with a reason in *error when the library refuses it.
  bool feed(const FrameView& frame, std::string* error);

  const std::uint8_t* mask() const { return mask_.data(); }
  int out_width() const { return out_width_; }
  int out_height() const { return out_height_; }
  bool fresh() const { return fresh_; }
  int frames_since_run() const { return frames_since_run_; }
  double network_ms() const { return network_ms_; }
  int rotation() const { return settings_.rotation; }

  // The last fed frame turned by the rotation, 3 bytes a pixel in B, G, R
  // order, out_width() x out_height(), rows without padding.
  const std::uint8_t* turned_bgr();

 private:
  void* context_ = nullptr;
  Settings settings_;
  std::vector<std::uint8_t> packed_;  // B, G, R rows without padding
  const std::uint8_t* fed_ = nullptr;  // what the library read: packed_ or the caller's frame
  int fed_width_ = 0;
  int fed_height_ = 0;
  std::vector<std::uint8_t> turned_;
  bool turned_valid_ = false;
  std::vector<std::uint8_t> mask_;
  int out_width_ = 0;
  int out_height_ = 0;
  bool fresh_ = false;
  int frames_since_run_ = 0;
  double network_ms_ = 0.0;
};

// Packs a frame into B, G, R rows without padding (dst holds width x
// height x 3 bytes).
void pack_bgr(const FrameView& frame, std::uint8_t* dst);

// Writes a B, G, R frame without padding into `layout`, rows dst_stride
// apart; a fourth byte is set to `fourth`.
void unpack_bgr(const std::uint8_t* bgr, int width, int height, Layout layout, std::uint8_t fourth,
                std::uint8_t* dst, int dst_stride);

// A replacement background: the image scaled to cover width x height and
// centre-cropped, in a given layout.
class Background {
 public:
  // Decodes a PNG or JPEG; false with the reason in *error.
  bool load(const std::string& path, std::string* error);
  bool loaded() const { return image_ != nullptr; }
  // Pixels of width x height in `layout` (stride width x channels), made
  // once per size and layout.
  const std::uint8_t* fit(int width, int height, Layout layout);

 private:
  std::shared_ptr<zol::Image> image_;
  std::vector<std::uint8_t> fitted_;
  int width_ = 0;
  int height_ = 0;
  Layout layout_;
};

}  // namespace zol_gst

#endif
