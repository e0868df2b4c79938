#include <climits>
#include <cstdint>
#include <memory>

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

// Allocation failures are not caught: the exception reaches the caller,
// as from any allocating C++ call. A context under construction is freed
// on the way out.

void* zol_create_context(int mode) {
  std::unique_ptr<VovadIvoro, void (*)(VovadIvoro*)> engine(new VovadIvoro(), free_engine);
  if (engine->Create(mode) == 0) return nullptr;
  return engine.release();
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
  static_cast<VovadIvoro*>(ctx)->Process(frame, width, height, rotation, mask);
  return 0;
}
