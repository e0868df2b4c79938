#ifndef ZOL_ENGINE_H
#define ZOL_ENGINE_H

#include <cstdint>
#include <memory>

#include "zol/export.h"
#include "zol/pixel_buffer.h"
#include "zol/pixel_buffer_builders.h"

class bokeh;
class bokeh_small;
class OneEuroFilter;
namespace zol {
namespace ml {
class MLMultiArray;
}
}  // namespace zol

// The segmentation engine behind every context: model set-up, the frame
// pipeline with its scheduler, and two test pipelines. One engine serves
// one caller at a time.
class ZOL_EXPORT VovadIvoro {
 public:
  VovadIvoro();
  ~VovadIvoro();
  VovadIvoro(const VovadIvoro&) = delete;
  VovadIvoro& operator=(const VovadIvoro&) = delete;

  // Loads the large (mode 0) or small (mode 1) model and fixes every
  // per-model parameter; a second call starts from a clean engine.
  // Returns 1.
  // Refuses another mode or a model that cannot be loaded: returns 0, the
  // engine as it was.
  // Writes the engine's fields.
  int Create(int mode);
  // One frame of 3 bytes a pixel (B, G, R) rotated by 0, 90, 180 or 270
  // degrees clockwise into a mask of the rotated frame's size.
  // Returns nothing.
  // Refuses a null frame or mask, a size below 1, another rotation, a
  // frame of more than INT_MAX bytes, or an engine without a model:
  // nothing written to mask.
  // Writes width x height bytes to mask (on a failed prediction the last
  // mask of this geometry, or 0s) and the engine's state.
  void Process(unsigned char* frame, int width, int height, int rotation, unsigned char* mask);
  // The same post-processing from an NV21 frame (width x height luma bytes,
  // then interleaved V/U at half size), with the network on every call.
  // Returns nothing.
  // Refuses a null frame or mask, an odd or out-of-range size, an engine
  // without the large model, or a failed prediction: nothing written to
  // mask; the first refusal is logged once.
  // Writes width x height bytes to mask and the engine's state.
  void Process_test(unsigned char* frame, int width, int height, int rotation, unsigned char* mask);
  // The still image "test_v_0.jpg" beside the program, paced to 15 frames
  // a second; frame is not read.
  // Returns nothing.
  // Refuses a null mask, an out-of-range size, an engine without the large
  // model, a missing or unreadable image, or a failed prediction: nothing
  // written to mask; the first refusal is logged once.
  // Writes width x height bytes to mask and the engine's state.
  void Process_test_1(unsigned char* frame, int width, int height, int rotation, unsigned char* mask);
  // Frees every owned array and the filter; the models stay.
  // Returns nothing. Refuses nothing. Writes the freed fields (null).
  void release();

  // Engine state, in declaration order. Hosts read it at most.
  std::int32_t model_type = 0;
  std::shared_ptr<bokeh> large_model;
  std::shared_ptr<bokeh_small> small_model;
  std::int32_t input_width = 0;
  std::int32_t input_height = 0;
  std::int32_t input_channels = 0;
  std::int32_t output_width = 0;
  std::int32_t output_height = 0;
  std::int32_t class_count = 0;
  std::int32_t frame_capacity = 0;
  unsigned char* work_rgb = nullptr;
  std::int32_t content_width = 0;
  std::int32_t content_height = 0;
  std::shared_ptr<zol::ml::MLMultiArray> input_tensor;
  unsigned char* prob_map = nullptr;
  float* prob_float = nullptr;
  std::int32_t last_width = 0;
  std::int32_t last_height = 0;
  std::int32_t last_rotation = 0;
  bool size_changed = false;
  OneEuroFilter* euro_filter = nullptr;
  unsigned char* frame_mask = nullptr;
  float nominal_fps = 0.0f;
  std::int32_t thumb_width = 0;
  std::int32_t thumb_height = 0;
  float min_rate = 0.0f;
  float max_rate = 0.0f;
  std::int32_t motion_low = 0;
  std::int32_t motion_high = 0;
  std::int32_t skipped_frames = 0;
  double last_run_ms = 0.0;
  unsigned char* thumb_prev = nullptr;
  unsigned char* thumb_cur = nullptr;
  unsigned char* thumb_bin = nullptr;
  unsigned char* thumb_eroded = nullptr;
  unsigned char* thumb_dilated = nullptr;
  unsigned char* edge_band = nullptr;
  bool first_frame = true;
  bool run_network = true;
  // Failures are logged once per engine, not once per frame.
  bool prediction_failure_logged = false;
  bool test_pipeline_failure_logged = false;
  // Frame geometry (width, height, rotation) whose mask frame_mask holds
  // from a successful run; mask_width 0 while it holds none. A frame of
  // any other geometry never reuses frame_mask.
  std::int32_t mask_width = 0;
  std::int32_t mask_height = 0;
  std::int32_t mask_rotation = 0;

  // Per-frame report for hosts (zol_get_frame_info): frames accepted,
  // whether the last one ran the network, frames since the last run, and
  // the last prediction's duration.
  std::int64_t frames_fed = 0;
  bool last_ran_network = false;
  std::int32_t frames_since_run = 0;
  double network_ms = 0.0;
  // Host settings (zol_set_num_threads, zol_set_smoothing,
  // zol_set_input_layout); 0 is the specified behaviour.
  std::int32_t thread_setting = 0;
  std::int32_t smoothing_mode = 0;
  std::int32_t input_layout = 0;
  // Input layout 1: a frame wider than high runs the network on a
  // landscape tensor. While it does, input_*, output_* and thumb_* hold
  // the landscape sizes (width and height swapped) and input_tensor the
  // landscape tensor; spare_tensor holds the tensor not in use, null until
  // the landscape network is built.
  bool landscape_input = false;
  std::shared_ptr<zol::ml::MLMultiArray> spare_tensor;
  // The filled columns of a map that a frame fills at less than the full
  // tensor width, packed for the up-scaling; made on first use.
  unsigned char* content_map = nullptr;
  // Filter constants of steady smoothing (smoothing_mode 1), set at
  // construction; a bench sweep varies them.
  float steady_mincutoff = 0.0f;
  float steady_beta = 0.0f;
  float steady_dcutoff = 0.0f;
};

#endif
