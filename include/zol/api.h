#ifndef ZOL_API_H
#define ZOL_API_H

#include "zol/export.h"
#include "zol/pixel_buffer.h"

// A context is one segmentation engine. Mode 0 uses the large model,
// mode 1 the small one. Returns null when the context cannot be set up.
ZOL_EXPORT void* zol_create_context(int mode);
// Returns 1 for a null context, else destroys it and returns 0.
ZOL_EXPORT int zol_destroy_context(void* ctx);
// Feeds one frame (width x height pixels of 3 bytes, B, G, R) rotated by
// 0, 90, 180 or 270 degrees clockwise; mask receives the mask in the
// rotated geometry. Returns 0, or 1 for a bad argument (then nothing is
// touched).
ZOL_EXPORT int zol_feed_frame(void* ctx, unsigned char* frame, int width, int height, int rotation,
                              unsigned char* mask);

// A facade that owns one context and hands the mask back as a BGRA pixel
// buffer.
class ZOL_EXPORT ZOL {
 public:
  ZOL();
  ~ZOL();
  ZOL(const ZOL&) = delete;
  ZOL& operator=(const ZOL&) = delete;

  ZOL* init();
  void create_context();
  zol::PixelBufferPtr feed_frame(char* frame, int src_width, int src_height, char* mask);
  int destroy_context(void* unused);

  void* model = nullptr;
};

#endif
