/*
 * Turns a file, an encoded buffer or raw RGBA pixels into a shared Image. A file is read whole by
 * read_file, its scale is taken from an @2x or @3x name, and it is passed to imageWithData. That
 * function checks the scale and the data, picks the PNG or JPEG decoder by signature and moves the
 * decoded pixels into a new Image. Sizes in points are the pixel sizes divided by that scale.
 */
#include "zol/image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/image/decoders.h"

namespace zol {
namespace {

// Files beyond this cannot hold an image within the pixel cap that a
// camera or an editor would write.
constexpr long long kMaxFileBytes = 1LL << 30;

// Refuses NaN, infinities, zero and negatives, so width() and height() never divide by zero or
// give a non-finite size.
bool valid_scale(double scale) { return std::isfinite(scale) && scale > 0.0; }

// "name@2x.png" and "name@3x.jpg" are drawn at 2 and 3 pixels a point.
double scale_from_file_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() >= 3 && name.compare(name.size() - 3, 3, "@2x") == 0) return 2.0;
  if (name.size() >= 3 && name.compare(name.size() - 3, 3, "@3x") == 0) return 3.0;
  return 1.0;
}

bool read_file(const std::string& path, std::vector<unsigned char>* bytes, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  // fstat on the open stream checks the very file that is then read, not whatever the path may
  // name later.
  bool ok = fstat(fileno(file), &info) == 0;
  if (!ok) {
    *error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *error = "not a regular file";
    ok = false;
  } else if (info.st_size > kMaxFileBytes) {
    *error = "file is too large";
    ok = false;
  } else {
    // An empty regular file succeeds with no bytes, and imageWithData then reports "no image
    // data"; a read that returns fewer bytes than fstat gave fails.
    bytes->resize(static_cast<std::size_t>(info.st_size));
    if (!bytes->empty() && std::fread(bytes->data(), 1, bytes->size(), file) != bytes->size()) {
      *error = "read error";
      ok = false;
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace

std::shared_ptr<Image> Image::imageWithContentsOfFile(const std::string& path, std::string* error) {
  std::vector<unsigned char> bytes;
  std::string reason;
  if (!read_file(path, &bytes, &reason)) {
    if (error) *error = "cannot read " + path + ": " + reason;
    return nullptr;
  }
  std::shared_ptr<Image> image = imageWithData(bytes.data(), bytes.size(), scale_from_file_name(path), &reason);
  if (!image && error) *error = path + ": " + reason;
  return image;
}

std::shared_ptr<Image> Image::imageWithData(const unsigned char* data, std::size_t size, double scale,
                                            std::string* error) {
  std::string reason;
  platform::DecodedImage decoded;
  bool ok = false;
  // The scale is checked first, so a bad scale is reported even when the data is also bad; the PNG
  // signature is tried before the JPEG one.
  if (!valid_scale(scale)) {
    reason = "invalid scale";
  } else if (!data || size == 0) {
    reason = "no image data";
  } else if (platform::is_png(data, size)) {
    ok = platform::decode_png(data, size, &decoded, &reason);
  } else if (platform::is_jpeg(data, size)) {
    ok = platform::decode_jpeg(data, size, &decoded, &reason);
  } else {
    reason = "not a PNG or JPEG image";
  }
  if (!ok) {
    if (error) *error = reason;
    return nullptr;
  }
  std::shared_ptr<Image> image(new Image());
  image->rgba_ = std::move(decoded.rgba);
  image->pixel_width_ = decoded.width;
  image->pixel_height_ = decoded.height;
  image->has_alpha_ = decoded.has_alpha;
  image->scale_ = scale;
  return image;
}

std::shared_ptr<Image> Image::imageWithRGBA(const unsigned char* rgba, int pixel_width, int pixel_height,
                                            bool has_alpha, double scale) {
  if (!rgba || pixel_width < 1 || pixel_height < 1 || !valid_scale(scale)) return nullptr;
  // The 64-bit product cannot overflow, and the pixel cap bounds the copy below; rgba must hold
  // pixels x 4 bytes, all of which are copied.
  const std::uint64_t pixels = static_cast<std::uint64_t>(pixel_width) * static_cast<std::uint64_t>(pixel_height);
  if (pixels > platform::kMaxImagePixels) return nullptr;
  std::shared_ptr<Image> image(new Image());
  image->rgba_.assign(rgba, rgba + pixels * 4);
  image->pixel_width_ = pixel_width;
  image->pixel_height_ = pixel_height;
  image->has_alpha_ = has_alpha;
  image->scale_ = scale;
  return image;
}

// For example, 300 pixels at scale 2 are 150 points.
double Image::width() const { return pixel_width_ / scale_; }
double Image::height() const { return pixel_height_ / scale_; }

}  // namespace zol
