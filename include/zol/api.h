#ifndef ZOL_API_H
#define ZOL_API_H

#include "zol/export.h"
#include "zol/pixel_buffer.h"

// A context is one segmentation engine. Mode 0 uses the large model,
// mode 1 the small one. Returns null for another mode, a model that
// cannot be loaded, or memory that runs out.
ZOL_EXPORT void* zol_create_context(int mode);
// Returns 1 for a null context, else destroys it and returns 0.
ZOL_EXPORT int zol_destroy_context(void* ctx);
// Feeds one frame (width x height pixels of 3 bytes, B, G, R) rotated by
// 0, 90, 180 or 270 degrees clockwise; mask receives the mask in the
// rotated geometry (width x height bytes). Returns 0, or 1 without
// touching the mask for a null context, frame or mask, a size below 1, a
// frame of more than INT_MAX bytes, another rotation, or memory that runs
// out.
ZOL_EXPORT int zol_feed_frame(void* ctx, unsigned char* frame, int width, int height, int rotation,
                              unsigned char* mask);

// A facade that owns one context and hands the mask back as a BGRA pixel
// buffer.
class ZOL_EXPORT ZOL {
 public:
  ZOL();
  // Destroys the context the object still holds.
  ~ZOL();
  ZOL(const ZOL&) = delete;
  ZOL& operator=(const ZOL&) = delete;

  ZOL* init();
  // A large-model context; one held before is destroyed first.
  void create_context();
  // Feeds the frame with rotation 0 (when there is a frame and a context)
  // and returns the mask as an opaque grey image of the frame's size. Null
  // for a size below 1, a frame of more than INT_MAX bytes or a null mask.
  zol::PixelBufferPtr feed_frame(char* frame, int src_width, int src_height, char* mask);
  // Destroys the context, forgets it (so a second call is harmless) and
  // returns 1.
  int destroy_context(void* unused);

  void* model = nullptr;
};

#endif
