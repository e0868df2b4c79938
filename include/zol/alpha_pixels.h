#ifndef ZOL_ALPHA_PIXELS_H
#define ZOL_ALPHA_PIXELS_H

#include <exception>
#include <string>

#include "zol/export.h"
#include "zol/image.h"

class ZOL_EXPORT AlphaPixelsException : public std::exception {
 public:
  explicit AlphaPixelsException(std::string reason);
  const char* what() const noexcept override;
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

  // Renders the image into the opacity map; throws AlphaPixelsException.
  AlphaPixels* initWithImage(const zol::Image& image);
  // 1.0 when the pixel is fully opaque (255), else 0.0.
  float alphaAtX(int x, int y) const;
  char* dataPtr() const;
  int width() const;
  int height() const;

 private:
  char* pixelData = nullptr;
  int width_ = 0;
  int height_ = 0;
};

#endif
