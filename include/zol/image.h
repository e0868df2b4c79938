#ifndef ZOL_IMAGE_H
#define ZOL_IMAGE_H

#include <memory>
#include <string>
#include <vector>

#include "zol/export.h"

namespace zol {

// A decoded still image (PNG or JPEG) as 4 bytes a pixel, colour bytes
// first (R, G, B, A). Its size in points is its size in pixels divided by
// its scale, which an "@2x" or "@3x" suffix of the file name sets.
class ZOL_EXPORT Image {
 public:
  // Decodes a PNG or JPEG file, its scale from the file name.
  // Returns the image.
  // Refuses a file that cannot be read (missing, not a regular file, over
  // 1 GiB), is neither PNG nor JPEG, is damaged, or holds more than 2^28
  // pixels: returns null.
  // Writes the reason to *error on a refusal (when error is not null).
  static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path, std::string* error = nullptr);
  // Decodes a PNG or JPEG held in memory at the given scale.
  // Returns the image.
  // Refuses no data, a scale that is not finite and above 0, data that is
  // neither PNG nor JPEG or is damaged, or more than 2^28 pixels: returns
  // null.
  // Writes the reason to *error on a refusal (when error is not null).
  static std::shared_ptr<Image> imageWithData(const unsigned char* data, std::size_t size, double scale = 1.0,
                                              std::string* error = nullptr);
  // An image copied from RGBA pixels (rows of 4 x pixel_width bytes).
  // Returns the image.
  // Refuses null pixels, a size below 1, more than 2^28 pixels or a scale
  // that is not finite and above 0: returns null.
  // Writes nothing; rgba is only read.
  static std::shared_ptr<Image> imageWithRGBA(const unsigned char* rgba, int pixel_width, int pixel_height,
                                              bool has_alpha, double scale = 1.0);

  // Each returns what its name says and writes nothing.
  double width() const;   // points
  double height() const;  // points
  double scale() const { return scale_; }
  int pixel_width() const { return pixel_width_; }
  int pixel_height() const { return pixel_height_; }
  bool has_alpha() const { return has_alpha_; }
  // pixel_width x pixel_height x 4 bytes, rows without padding.
  const unsigned char* rgba() const { return rgba_.data(); }

 private:
  Image() = default;
  std::vector<unsigned char> rgba_;
  int pixel_width_ = 0;
  int pixel_height_ = 0;
  double scale_ = 1.0;
  bool has_alpha_ = false;
};

}  // namespace zol

#endif
