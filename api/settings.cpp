// The host additions to the entry functions: the per-frame report and the
// per-context settings.
#include <string>

#include "engine/frame_pipeline.h"
#include "platform/log.h"
#include "zol/api.h"
#include "zol/engine.h"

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
  // The model reads the setting before each prediction.
  if (context == nullptr || n < 0) return 1;
  static_cast<VovadIvoro*>(context)->thread_setting = n;
  return 0;
}

int zol_set_smoothing(void* context, int mode) {
  // The pipeline reads the mode at its next temporal smoothing step.
  if (context == nullptr || (mode != 0 && mode != 1)) return 1;
  static_cast<VovadIvoro*>(context)->smoothing_mode = mode;
  return 0;
}

int zol_set_input_layout(void* context, int layout) {
  if (context == nullptr || (layout != 0 && layout != 1)) return 1;
  auto* engine = static_cast<VovadIvoro*>(context);
  // The landscape network is built here, once, so that no frame waits for
  // it; a context set up again builds it on its first landscape frame.
  if (layout == 1) {
    std::string error;
    if (!zol::engine::prepare_landscape(*engine, &error)) {
      zol::platform::log_error("cannot build the landscape network (%s)", error.c_str());
      return 1;
    }
  }
  engine->input_layout = layout;
  return 0;
}

const char* zol_last_error(void) { return zol::platform::last_error(); }
