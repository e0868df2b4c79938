// The host additions to the entry functions: the per-frame report and the
// per-context settings.
#include "zol/api.h"
#include "zol/engine.h"
#include "platform/log.h"

int zol_get_frame_info(void* context, zol_frame_info* info) {
  if (context == nullptr || info == nullptr) return 1;
  const auto* engine = static_cast<const VovadIvoro*>(context);
  if (engine->frames_fed == 0) return 1;
  info->ran_network = engine->last_ran_network ? 1 : 0;
  info->frames_since_run = engine->frames_since_run;
  info->network_ms = engine->network_ms;
  return 0;
}

int zol_set_num_threads(void* context, int n) {
  // Only the automatic policy exists so far.
  if (context == nullptr || n != 0) return 1;
  static_cast<VovadIvoro*>(context)->thread_setting = n;
  return 0;
}

int zol_set_smoothing(void* context, int mode) {
  // Only the specified smoothing exists so far.
  if (context == nullptr || mode != 0) return 1;
  static_cast<VovadIvoro*>(context)->smoothing_mode = mode;
  return 0;
}

int zol_set_input_layout(void* context, int layout) {
  // Only the specified layout exists so far.
  if (context == nullptr || layout != 0) return 1;
  static_cast<VovadIvoro*>(context)->input_layout = layout;
  return 0;
}

const char* zol_last_error(void) { return zol::platform::last_error(); }
