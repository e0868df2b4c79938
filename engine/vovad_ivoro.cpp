// The engine object: construction, model set-up, release, and Process,
// which runs the stages of engine/frame_pipeline.cpp in order.

#include <memory>
#include <string>
#include <utility>

#include "engine/frame_pipeline.h"
#include "engine/models.h"
#include "filter/one_euro_filter.h"
#include "platform/clock.h"
#include "zol/engine.h"

using zol::engine::free_array;

namespace {

// Per-model parameters. The thumbnails are derived from the output size.
struct ModelParameters {
  int input_width, input_height, output_width, output_height;
  int motion_low, motion_high;
};
constexpr ModelParameters kLargeModel = {224, 384, 224, 384, 50, 180};
constexpr ModelParameters kSmallModel = {192, 320, 192, 320, 35, 126};

// Frame rate by which an inference rate becomes a frame interval, and the
// band of inference rates (runs a second) the scheduler moves within.
constexpr float kNominalFps = 20.0f;
constexpr float kMinRate = 9.0f;
constexpr float kMaxRate = 15.0f;

}  // namespace

VovadIvoro::VovadIvoro()
    : steady_mincutoff(zol::engine::kSteady.mincutoff),
      steady_beta(zol::engine::kSteady.beta),
      steady_dcutoff(zol::engine::kSteady.dcutoff) {}

VovadIvoro::~VovadIvoro() {
  // Teardown is release() then destruction; arrays still held here (an
  // engine destroyed without release) are freed rather than leaked.
  release();
  input_tensor.reset();
  small_model.reset();
  large_model.reset();
}

int VovadIvoro::Create(int mode) {
  if (mode != 0 && mode != 1) return 0;
  const ModelParameters& p = mode == 0 ? kLargeModel : kSmallModel;

  zol::ml::MLModelConfiguration configuration;
  configuration.setComputeUnits(zol::ml::MLComputeUnits::All);
  configuration.setInputSize(p.input_height, p.input_width);

  // Load first: an engine without a working model is refused and keeps
  // whatever it held before.
  std::shared_ptr<bokeh> large;
  std::shared_ptr<bokeh_small> small;
  if (mode == 0) {
    large = bokeh::initWithConfiguration(configuration);
    if (!large) return 0;
  } else {
    small = bokeh_small::initWithConfiguration(configuration);
    if (!small) return 0;
  }
  auto tensor =
      zol::ml::MLMultiArray::initWithShape({3, p.input_height, p.input_width}, zol::ml::MLMultiArrayDataType::Float32);
  if (!tensor) return 0;

  // A second set-up starts from a clean engine: every buffer is sized by
  // the parameters set here.
  const bool again = large_model || small_model;
  if (again) {
    release();
    frame_capacity = 0;
    last_width = last_height = last_rotation = 0;
    size_changed = false;
    first_frame = true;
    run_network = true;
    mask_width = mask_height = mask_rotation = 0;
    frames_fed = 0;
    last_ran_network = false;
    frames_since_run = 0;
    network_ms = 0.0;
    landscape_input = false;
    spare_tensor.reset();
  }

  model_type = mode;
  large_model = std::move(large);
  small_model = std::move(small);
  input_width = p.input_width;
  input_height = p.input_height;
  input_channels = 3;
  output_width = p.output_width;
  output_height = p.output_height;
  class_count = 2;
  nominal_fps = kNominalFps;
  min_rate = kMinRate;
  max_rate = kMaxRate;
  motion_low = p.motion_low;
  motion_high = p.motion_high;

  skipped_frames = 0;
  last_run_ms = zol::platform::wall_clock_ms();

  input_tensor = std::move(tensor);
  if (prob_map == nullptr) prob_map = new unsigned char[static_cast<size_t>(output_width) * output_height];
  thumb_width = output_width / 4;
  thumb_height = output_height / 4;
  return 1;
}

void VovadIvoro::release() {
  free_array(prob_map);
  free_array(work_rgb);
  free_array(prob_float);
  free_array(frame_mask);
  free_array(thumb_prev);
  free_array(thumb_cur);
  free_array(thumb_bin);
  free_array(thumb_eroded);
  free_array(thumb_dilated);
  free_array(edge_band);
  free_array(content_map);
  if (euro_filter != nullptr) {
    delete euro_filter;
    euro_filter = nullptr;
  }
  mask_width = 0;
}

void VovadIvoro::Process(unsigned char* frame, int width, int height, int rotation, unsigned char* mask) {
  zol::engine::FrameGeometry geometry;
  const zol::engine::FrameStep step =
      zol::engine::begin_frame(*this, frame, width, height, rotation, mask, geometry);
  if (step == zol::engine::FrameStep::Refused) return;
  frames_fed += 1;
  if (step == zol::engine::FrameStep::Reused) {
    zol::engine::record_reuse(*this);
    return;
  }
  zol::engine::fill_model_input(*this, geometry);
  std::string error;
  const double started_ms = zol::platform::wall_clock_ms();
  const auto output = zol::engine::predict(*this, &error);
  network_ms = zol::platform::wall_clock_ms() - started_ms;
  if (!output) {
    // A failed run made no new mask.
    zol::engine::record_reuse(*this);
    zol::engine::reuse_after_failure(*this, error, geometry, mask);
    return;
  }
  last_ran_network = true;
  frames_since_run = 0;
  // Only the foreground plane (class 1) is read.
  const size_t n = static_cast<size_t>(output_width) * output_height;
  zol::engine::finish_run(*this, output->dataPointer() + n, geometry, mask);
}
