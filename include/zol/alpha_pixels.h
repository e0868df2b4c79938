#ifndef ZOL_ALPHA_PIXELS_H
#define ZOL_ALPHA_PIXELS_H

#include <exception>
#include <string>

#include "zol/export.h"
#include "zol/image.h"

// What AlphaPixels throws. Each accessor returns what its name says and
// writes nothing.
class ZOL_EXPORT AlphaPixelsException : public std::exception {
 public:
  explicit AlphaPixelsException(std::string reason);
  const char* what() const noexcept override;  // the reason
  const std::string& name() const;    // "AlphaPixelsException"
  const std::string& reason() const;

 private:
  std::string name_;
  std::string reason_;
};

// An image's opacity, one byte a pixel, for full-opacity tests.
class ZOL_EXPORT AlphaPixels {
 public:
  AlphaPixels();
  ~AlphaPixels();
  AlphaPixels(const AlphaPixels&) = delete;
  AlphaPixels& operator=(const AlphaPixels&) = delete;

  // Renders the image's alpha into a map of the image's size in points
  // (area-averaged; an image without alpha is all 255), replacing any map
  // held before.
  // Returns this.
  // Refuses, by throwing AlphaPixelsException: a map of 2^31 bytes or more,
  // or of no pixels, or an image without pixels ("Unable to create bitmap
  // context"), and memory that cannot be obtained ("Unable to allocate
  // memory for pixel data"). After a refusal the map is empty or all 0.
  // Writes the map; the image is only read.
  AlphaPixels* initWithImage(const zol::Image& image);
  // Returns 1.0 when the pixel is fully opaque (255), else 0.0; 0.0 outside
  // the map or without one. Writes nothing.
  float alphaAtX(int x, int y) const;
  // Return the map (width() x height() bytes, null before a map is made)
  // and its size. Write nothing.
  char* dataPtr() const;
  int width() const;
  int height() const;

 private:
  char* pixelData = nullptr;
  int width_ = 0;
  int height_ = 0;
};

#endif
