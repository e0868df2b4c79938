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

// Host additions: C linkage so that any language can bind them. Each
// takes a context from zol_create_context.
extern "C" {

// What the last fed frame did.
typedef struct zol_frame_info {
  int ran_network;      /* 1 when this frame's mask came from a new network run */
  int frames_since_run; /* 0 on a run, then 1, 2, ... while masks are reused */
  double network_ms;    /* duration of the last network prediction, in milliseconds */
} zol_frame_info;

// Returns 0 and writes *info for the last frame that zol_feed_frame
// accepted; returns 1, writing nothing, for a null argument or a context
// that has not yet accepted a frame.
ZOL_EXPORT int zol_get_frame_info(void* context, zol_frame_info* info);

// Threads the network may use: 0 automatic (the default), 1 one thread,
// n a pool of n (at most 64). Automatic uses a pool of the cores this
// process may use (CPU affinity and cgroup quota) only while the machine
// has room for it and it predicts faster than one thread, measured as it
// runs; else one thread. The ZOL_NUM_THREADS environment variable, read
// when the context is created, replaces automatic with its count (unset
// or 0: automatic). Returns 0, or 1 for a null context or n < 0, changing
// nothing. Takes effect from the next network run; masks do not depend on
// it.
ZOL_EXPORT int zol_set_num_threads(void* context, int n);

// Temporal smoothing of the mask: 0 responsive (the default), 1 steady.
// Returns 0, or 1 for a null context or another mode. Takes effect from
// the next network run and keeps the smoothing history.
ZOL_EXPORT int zol_set_smoothing(void* context, int mode);

// How frames fill the network's input: 0 portrait (the default), 1
// oriented: a frame wider than high after rotation runs the same network
// on a landscape input (384 x 224 for the large model, 320 x 192 for the
// small one), scaled to fit inside it keeping its aspect ratio. Layout 1
// builds the landscape network the first time it is chosen. Returns 0, or
// 1 for a null context, another layout, or a landscape network that cannot
// be built (the layout is then unchanged). Takes effect from the next
// frame.
ZOL_EXPORT int zol_set_input_layout(void* context, int layout);

// Returns the last error message the library logged or recorded on the calling thread
// (for example why zol_create_context returned null: a network that is
// missing or cannot be loaded), or "" when none was. The text stays valid
// until the thread's next library call. Writes nothing.
ZOL_EXPORT const char* zol_last_error(void);

}  // extern "C"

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
