#include <climits>
#include <cstdint>
#include <new>

#include "zol/api.h"
#include "zol/engine.h"

namespace {

bool is_quarter_turn(int rotation) { return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270; }

// The engine sizes its working copy as 3 x width x height in an int. The
// product of two positive ints fits in 64 bits; three times it may not.
bool frame_fits(int width, int height) {
  return static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) <= INT_MAX / 3;
}

void free_engine(VovadIvoro* engine) {
  engine->release();
  delete engine;
}

}  // namespace

// Allocation failures are answered with the error result instead of an
// exception: hosts call these functions as a C interface and expect a status.

void* zol_create_context(int mode) {
  VovadIvoro* engine = nullptr;
  try {
    engine = new VovadIvoro();
    if (engine->Create(mode) == 0) {
      free_engine(engine);
      return nullptr;
    }
    return engine;
  } catch (const std::bad_alloc&) {
    if (engine != nullptr) free_engine(engine);
    return nullptr;
  }
}

int zol_destroy_context(void* ctx) {
  if (ctx == nullptr) return 1;
  free_engine(static_cast<VovadIvoro*>(ctx));
  return 0;
}

int zol_feed_frame(void* ctx, unsigned char* frame, int width, int height, int rotation, unsigned char* mask) {
  if (ctx == nullptr || frame == nullptr || mask == nullptr) return 1;
  if (width < 1 || height < 1 || !frame_fits(width, height)) return 1;
  // Any other angle would leave the engine's working copy unwritten.
  if (!is_quarter_turn(rotation)) return 1;
  try {
    static_cast<VovadIvoro*>(ctx)->Process(frame, width, height, rotation, mask);
  } catch (const std::bad_alloc&) {
    // The pipeline allocates before it writes the mask, so the mask is
    // untouched.
    return 1;
  }
  return 0;
}
