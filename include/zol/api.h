#ifndef ZOL_API_H
#define ZOL_API_H

#include "zol/export.h"
#include "zol/pixel_buffer.h"

// Every function's comment says, in this order, what it does, what it
// returns, what it refuses and what it writes. Memory: the library does
// not catch allocation failures; std::bad_alloc reaches the caller, as
// from any allocating C++ call, with the caller's buffers untouched and
// a context under construction freed.

// A context is one segmentation engine. Mode 0 uses the large model,
// mode 1 the small one.
// Returns the context, to be released with zol_destroy_context.
// Refuses another mode or a model that cannot be loaded: returns null
// (zol_last_error says why).
// Writes nothing but the new context.
ZOL_EXPORT void* zol_create_context(int mode);
// Destroys a context from zol_create_context.
// Returns 0.
// Refuses a null context: returns 1.
// Writes nothing; the context is freed.
ZOL_EXPORT int zol_destroy_context(void* ctx);
// Feeds one frame (width x height pixels of 3 bytes, B, G, R) rotated by
// 0, 90, 180 or 270 degrees clockwise.
// Returns 0, also when the network fails on the frame (the mask is then
// the last one of this geometry, or all 0).
// Refuses a null context, frame or mask, a size below 1, a frame of more
// than INT_MAX bytes or another rotation: returns 1 without touching the
// mask or the context.
// Writes the mask in the rotated geometry (width x height bytes) to mask;
// reads frame only.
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

// What the last frame that zol_feed_frame accepted did.
// Returns 0.
// Refuses a null argument or a context that has not yet accepted a
// frame: returns 1.
// Writes *info; nothing on a refusal.
ZOL_EXPORT int zol_get_frame_info(void* context, zol_frame_info* info);

// Threads the network may use: 0 automatic (the default), 1 one thread,
// n a pool of n (at most 64). Automatic uses a pool of the cores this
// process may use (CPU affinity and cgroup quota) only while the machine
// has room for it and it predicts faster than one thread, measured as it
// runs; else one thread. The ZOL_NUM_THREADS environment variable, read
// when the context is created, replaces automatic with its count (unset
// or 0: automatic). Takes effect from the next network run; masks do not
// depend on it.
// Returns 0.
// Refuses a null context or n < 0: returns 1, changing nothing.
// Writes the context's thread setting.
ZOL_EXPORT int zol_set_num_threads(void* context, int n);

// Temporal smoothing of the mask: 0 responsive (the default), 1 steady.
// Takes effect from the next network run and keeps the smoothing history.
// Returns 0.
// Refuses a null context or another mode: returns 1, changing nothing.
// Writes the context's smoothing mode.
ZOL_EXPORT int zol_set_smoothing(void* context, int mode);

// How frames fill the network's input: 0 portrait (the default), 1
// oriented: a frame wider than high after rotation runs the same network
// on a landscape input (384 x 224 for the large model, 320 x 192 for the
// small one), scaled to fit inside it keeping its aspect ratio. Layout 1
// builds the landscape network the first time it is chosen. Takes effect
// from the next frame.
// Returns 0.
// Refuses a null context, another layout, or a landscape network that
// cannot be built: returns 1, the layout unchanged.
// Writes the context's input layout.
ZOL_EXPORT int zol_set_input_layout(void* context, int layout);

// The last error message the library logged or recorded on the calling
// thread (for example why zol_create_context returned null: a network
// that is missing or cannot be loaded).
// Returns that text, or "" when there was none; it stays valid until the
// thread's next library call.
// Refuses nothing.
// Writes nothing.
ZOL_EXPORT const char* zol_last_error(void);

}  // extern "C"

// A facade that owns one context and hands the mask back as a BGRA pixel
// buffer.
class ZOL_EXPORT ZOL {
 public:
  // An object without a context (model null).
  ZOL();
  // Destroys the context the object still holds.
  ~ZOL();
  ZOL(const ZOL&) = delete;
  ZOL& operator=(const ZOL&) = delete;

  // Forgets the context without destroying it.
  // Returns this. Refuses nothing. Writes model (null).
  ZOL* init();
  // Makes a large-model context; one held before is destroyed first.
  // Returns nothing. Refuses nothing: a model that cannot be loaded leaves
  // model null. Writes model.
  void create_context();
  // Feeds the frame with rotation 0, when there is a frame and a context
  // (a missing frame or context feeds nothing: mask is used as it is).
  // Returns the mask as an opaque grey image of the frame's size.
  // Refuses a size below 1, a frame of more than INT_MAX bytes or a null
  // mask: returns null, touching nothing; null also when the image's
  // memory cannot be obtained.
  // Writes the mask to mask (as zol_feed_frame does) and reads frame only.
  zol::PixelBufferPtr feed_frame(char* frame, int src_width, int src_height, char* mask);
  // Destroys the context and forgets it, so a second call is harmless.
  // Returns 1. Refuses nothing. Writes model (null).
  int destroy_context(void* unused);

  void* model = nullptr;
};

#endif
