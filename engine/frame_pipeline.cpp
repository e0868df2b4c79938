// The stages of VovadIvoro::Process, in pipeline order.

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "engine/frame_pipeline.h"
#include "engine/models.h"
#include "engine/sigmoid_map.h"
#include "filter/one_euro_filter.h"
#include "kernels/resize.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "zol/engine.h"
#include "zol/kernels.h"

namespace {

// A grey-level change counts as motion above this.
constexpr int kMotionThreshold = 20;
// Mask bytes above this count as foreground when the edge band is built.
constexpr unsigned char kBandThreshold = 153;
constexpr int kBandMorphSize = 5;

// One-euro parameters for the probability map: runs arrive at about 3 a
// second; 1 Hz at rest, rising by 2 Hz per unit a second of change.
constexpr float kEuroFreq = 3.0f;
constexpr float kEuroMinCutoff = 1.0f;
constexpr float kEuroBeta = 2.0f;
constexpr float kEuroDCutoff = 1.0f;

}  // namespace

namespace zol {
namespace engine {

std::int64_t frame_bytes(const unsigned char* frame, int width, int height, int rotation, const unsigned char* mask) {
  // The rotate kernel would not fill work_rgb for another angle, and every
  // byte offset of the frame must fit in an int.
  if (frame == nullptr || mask == nullptr || width < 1 || height < 1) return 0;
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return 0;
  const std::int64_t needed = 3 * static_cast<std::int64_t>(width) * height;
  return needed > INT_MAX ? 0 : needed;
}

void ensure_frame_buffers(VovadIvoro& e, std::int64_t needed) {
  // Kept while the byte count stays the same.
  if (e.work_rgb == nullptr || e.frame_mask == nullptr || e.frame_capacity != needed) {
    e.frame_capacity = static_cast<std::int32_t>(needed);
    free_array(e.work_rgb);
    free_array(e.frame_mask);
    e.mask_width = 0;
    e.work_rgb = new unsigned char[needed];
    e.frame_mask = new unsigned char[needed / 3];
  }
}

FrameGeometry rotate_frame(VovadIvoro& e, unsigned char* frame, int width, int height, int rotation) {
  FrameGeometry g;
  g.width = width;
  g.height = height;
  zol::zol_rotate_rgbrgb<unsigned char>(frame, width, height, 3, rotation, e.work_rgb, g.width, g.height);
  g.letterboxed = letterboxes(g.width, g.height);
  return g;
}

void choose_tensor(VovadIvoro& e, const FrameGeometry& g) {
  // Input layout 1 runs a landscape frame on the landscape tensor. A switch
  // of tensor is a change of geometry: the map, the thumbnails and the
  // edge band take the other shape, the filter starts afresh, and no mask
  // of the other tensor is reused.
  const bool landscape = e.input_layout == 1 && g.letterboxed;
  if (landscape == e.landscape_input) return;
  std::string error;
  if (landscape && !prepare_landscape(e, &error)) {
    zol::platform::log_error("cannot build the landscape network (%s); frames keep the portrait input",
                             error.c_str());
    e.input_layout = 0;
    return;
  }
  std::swap(e.input_width, e.input_height);
  std::swap(e.output_width, e.output_height);
  std::swap(e.thumb_width, e.thumb_height);
  std::swap(e.input_tensor, e.spare_tensor);
  e.landscape_input = landscape;
  e.size_changed = true;
  e.run_network = true;
  e.mask_width = 0;
}

bool mask_fits(const VovadIvoro& e, int width, int height, int rotation) {
  return e.mask_width == width && e.mask_height == height && e.mask_rotation == rotation;
}

void ensure_thumbnails(VovadIvoro& e) {
  const size_t thumb_size = static_cast<size_t>(e.thumb_width) * e.thumb_height;
  if (e.thumb_prev == nullptr) e.thumb_prev = new unsigned char[thumb_size]();
  if (e.thumb_cur == nullptr) e.thumb_cur = new unsigned char[thumb_size];
  if (e.thumb_bin == nullptr) e.thumb_bin = new unsigned char[thumb_size];
  if (e.thumb_eroded == nullptr) e.thumb_eroded = new unsigned char[thumb_size];
  if (e.thumb_dilated == nullptr) e.thumb_dilated = new unsigned char[thumb_size];
  if (e.edge_band == nullptr) e.edge_band = new unsigned char[thumb_size];
}

int count_motion(VovadIvoro& e, const FrameGeometry& g) {
  zol::zol_resize_nearst_gray_avx<unsigned char, unsigned char>(e.work_rgb, g.width, g.height, 3, e.thumb_cur,
                                                                e.thumb_width, e.thumb_height, 1);
  // Motion is counted only along the silhouette of the last run.
  const size_t thumb_size = static_cast<size_t>(e.thumb_width) * e.thumb_height;
  int count = 0;
  for (size_t i = 0; i < thumb_size; ++i) {
    const int diff = static_cast<int>(e.thumb_prev[i]) - static_cast<int>(e.thumb_cur[i]);
    count += (e.edge_band[i] == 255 && (diff > kMotionThreshold || diff < -kMotionThreshold)) ? 1 : 0;
  }
  return count;
}

Schedule decide_run(const RateBand& band, const ScheduleInput& in) {
  bool run = in.forced;
  if (in.motion >= band.motion_high) {
    run = true;
  } else if (in.motion >= band.motion_low) {
    // A rate between min_rate and max_rate, linear in the count; the
    // product is formed before the division.
    const float spread = band.max_rate - band.min_rate;
    const float rate = band.min_rate + spread * static_cast<float>(in.motion - band.motion_low) /
                                           static_cast<float>(band.motion_high - band.motion_low);
    const int interval = static_cast<int>(band.nominal_fps / rate + 0.5);
    if (in.skipped_frames + 1 >= interval) run = true;
  }
  const int min_interval = static_cast<int>(band.nominal_fps / band.min_rate + 0.5);
  if (in.skipped_frames + 1 >= min_interval) run = true;

  // The time budget: a run at least every 1 / min_rate seconds.
  if (in.ms_since_run > 1000.0 / static_cast<double>(band.min_rate)) return Schedule{true, 0};
  return run ? Schedule{true, 0} : Schedule{false, in.skipped_frames + 1};
}

void schedule(VovadIvoro& e, int count) {
  const RateBand band{e.nominal_fps, e.min_rate, e.max_rate, e.motion_low, e.motion_high};
  const ScheduleInput in{count, e.skipped_frames, zol::platform::wall_clock_ms() - e.last_run_ms, e.run_network};
  const Schedule decision = decide_run(band, in);
  e.run_network = decision.run;
  e.skipped_frames = decision.skipped_frames;
  // Every frame that reaches the scheduler becomes the next one's previous
  // thumbnail, whether or not the network runs.
  std::memcpy(e.thumb_prev, e.thumb_cur, static_cast<size_t>(e.thumb_width) * e.thumb_height);
}

FrameStep begin_frame(VovadIvoro& e, unsigned char* frame, int width, int height, int rotation, unsigned char* mask,
                      FrameGeometry& g) {
  // Refusals leave the caller's mask and the engine untouched.
  const std::int64_t needed = frame_bytes(frame, width, height, rotation, mask);
  if (needed == 0) return FrameStep::Refused;
  e.run_network = update_geometry(e, width, height, rotation);
  ensure_frame_buffers(e, needed);
  // An engine without a working set-up writes nothing.
  if (e.input_channels != 3 || e.prob_map == nullptr) return FrameStep::Refused;
  g = rotate_frame(e, frame, width, height, rotation);
  choose_tensor(e, g);
  // frame_mask is reused only for the frame geometry it was made for.
  if (!mask_fits(e, width, height, rotation)) e.run_network = true;
  ensure_thumbnails(e);

  // The first frame runs the network and compares nothing.
  if (e.first_frame) {
    e.first_frame = false;
    e.run_network = true;
    return FrameStep::RunNetwork;
  }
  schedule(e, count_motion(e, g));

  // A quiet frame gets the last run's mask.
  if (!e.run_network) {
    std::memcpy(mask, e.frame_mask, g.pixels());
    return FrameStep::Reused;
  }
  return FrameStep::RunNetwork;
}

void fill_model_input(VovadIvoro& e, const FrameGeometry& g) {
  // Raw byte values, planes R, G, B.
  fill_tensor(e, e.work_rgb, g.width, g.height, zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>);
}

std::shared_ptr<zol::ml::MLMultiArray> predict(VovadIvoro& e, std::string* error) {
  // With model_type 0 the large model, with 1 the small one.
  std::shared_ptr<zol::ml::MLMultiArray> output;
  if (e.model_type == 0 && e.large_model) {
    e.large_model->model->setThreadSetting(e.thread_setting);
    if (auto result = e.large_model->predictionFromInputnode__0(e.input_tensor, error)) {
      output = result->MobileNetV3_Seg__Softmax__0;
    }
  } else if (e.model_type == 1 && e.small_model) {
    e.small_model->model->setThreadSetting(e.thread_setting);
    if (auto result = e.small_model->predictionFromInputnode__0(e.input_tensor, error)) {
      output = result->MobileNetV3_Seg__Softmax__0;
    }
  }
  const size_t n = static_cast<size_t>(e.output_width) * e.output_height;
  if (output && output->count() < static_cast<size_t>(e.class_count) * n) output.reset();
  return output;
}

void reuse_after_failure(VovadIvoro& e, const std::string& error, const FrameGeometry& g, unsigned char* mask) {
  // No probabilities to read: the last mask of this geometry, or nothing
  // found. The filter still forgets a geometry left behind.
  if (!e.prediction_failure_logged) {
    e.prediction_failure_logged = true;
    zol::platform::log_error("segmentation prediction failed (%s); reusing the last mask",
                             error.empty() ? "no output" : error.c_str());
  }
  if (e.size_changed && e.euro_filter != nullptr) e.euro_filter->initialize();
  const size_t pixels = g.pixels();
  if (e.mask_width == e.last_width && e.mask_height == e.last_height && e.mask_rotation == e.last_rotation) {
    std::memcpy(mask, e.frame_mask, pixels);
  } else {
    std::memset(mask, 0, pixels);
  }
}

bool prepare_landscape(VovadIvoro& e, std::string* error) {
  if (e.landscape_input || e.spare_tensor) return true;
  zol::ml::MLModel* model = nullptr;
  if (e.model_type == 0 && e.large_model) model = e.large_model->model.get();
  if (e.model_type == 1 && e.small_model) model = e.small_model->model.get();
  if (model == nullptr) {
    if (error) *error = "no model is loaded";
    return false;
  }
  // The portrait size turned on its side.
  const int height = e.input_width < e.input_height ? e.input_width : e.input_height;
  const int width = e.input_width < e.input_height ? e.input_height : e.input_width;
  if (!model->prepareInputSize(height, width, error)) return false;
  auto tensor = zol::ml::MLMultiArray::initWithShape({3, height, width}, zol::ml::MLMultiArrayDataType::Float32, error);
  if (!tensor) return false;
  e.spare_tensor = std::move(tensor);
  return true;
}

void spread_rows(VovadIvoro& e, float* tensor) {
  const std::size_t width = static_cast<std::size_t>(e.input_width);
  const std::size_t content = static_cast<std::size_t>(e.content_width);
  const std::size_t plane = width * static_cast<std::size_t>(e.input_height);
  for (int c = 0; c < 3; ++c) {
    float* p = tensor + c * plane;
    // From the last row up, so that no row is overwritten before it moves.
    for (int y = e.content_height - 1; y >= 0; --y) {
      float* row = p + static_cast<std::size_t>(y) * width;
      if (y > 0) std::memmove(row, p + static_cast<std::size_t>(y) * content, content * sizeof(float));
      std::memset(row + content, 0, (width - content) * sizeof(float));
    }
    const std::size_t filled = width * static_cast<std::size_t>(e.content_height);
    std::memset(p + filled, 0, (plane - filled) * sizeof(float));
  }
}

void record_reuse(VovadIvoro& e) {
  e.last_ran_network = false;
  e.frames_since_run += 1;
}

bool update_geometry(VovadIvoro& e, int width, int height, int rotation) {
  e.size_changed = width != e.last_width || height != e.last_height || rotation != e.last_rotation;
  e.last_width = width;
  e.last_height = height;
  e.last_rotation = rotation;
  return e.size_changed;
}

float steady_rate(double elapsed_ms) {
  // Compared as "not above" so that NaN and negative gaps land on a bound.
  if (!(elapsed_ms > 1000.0 / kSteadyMaxRate)) return kSteadyMaxRate;
  if (!(elapsed_ms < 1000.0 / kSteadyMinRate)) return kSteadyMinRate;
  return static_cast<float>(1000.0 / elapsed_ms);
}

void smooth_over_time(VovadIvoro& e) {
  const size_t n = static_cast<size_t>(e.output_width) * e.output_height;
  if (e.prob_float == nullptr) e.prob_float = new float[n];
  if (e.euro_filter == nullptr) {
    e.euro_filter = new OneEuroFilter(static_cast<int>(n), kEuroFreq, kEuroMinCutoff, kEuroBeta, kEuroDCutoff);
  }
  OneEuroFilter& f = *e.euro_filter;
  if (e.smoothing_mode == 1) {
    // The rate is the time since the last run finished, read only in this
    // mode: the specified one reads no clock here.
    const double elapsed = zol::platform::wall_clock_ms() - e.last_run_ms;
    f.retune(steady_rate(elapsed), e.steady_mincutoff, e.steady_beta, e.steady_dcutoff);
  } else if (f.freq != kEuroFreq || f.mincutoff != kEuroMinCutoff || f.beta != kEuroBeta ||
             f.dcutoff != kEuroDCutoff) {
    // Back from steady: the constructed constants, and their factors, again.
    f.retune(kEuroFreq, kEuroMinCutoff, kEuroBeta, kEuroDCutoff);
  }
  unsigned char* const map = e.prob_map;
  float* const smooth = e.prob_float;
  if (e.size_changed) e.euro_filter->initialize();
  // To floats, one step and back to bytes in one pass over the arrays.
  zol::filter::filter_bytes(*e.euro_filter, map, smooth);
}

void upscale_map(VovadIvoro& e, bool letterboxed, unsigned char* dst, int W, int H, const unsigned char* table,
                 unsigned char* copy) {
  if (letterboxed && e.content_width < e.output_width) {
    // The resize reads rows of content_width: pack the filled columns.
    const std::size_t n = static_cast<std::size_t>(e.output_width) * e.output_height;
    if (e.content_map == nullptr) e.content_map = new unsigned char[n];
    for (int y = 0; y < e.content_height; ++y) {
      std::memcpy(e.content_map + static_cast<std::size_t>(y) * e.content_width,
                  e.prob_map + static_cast<std::size_t>(y) * e.output_width, static_cast<std::size_t>(e.content_width));
    }
    zol::resize::bilinear_mapped(e.content_map, e.content_width, e.content_height, dst, W, H, table, copy);
    return;
  }
  zol::resize::bilinear_mapped(e.prob_map, letterboxed ? e.content_width : e.output_width,
                               letterboxed ? e.content_height : e.output_height, dst, W, H, table, copy);
}

void finish_run(VovadIvoro& e, const float* foreground, const FrameGeometry& g, unsigned char* mask) {
  const size_t n = static_cast<size_t>(e.output_width) * e.output_height;
  unsigned char* const map = e.prob_map;
  // Truncated to bytes; out-of-range values (NaN included) are pinned to
  // 0..255 so that the conversion is always defined. The source is only read.
  zol::float32_to_uint8(const_cast<float*>(foreground), map, static_cast<int>(n), 255.0f);

  // 11. Spatial smoothing, in place.
  zol_image_gaussian_blur_raw_data(map, e.output_width, e.output_height, e.output_width, 1, map, e.output_width,
                                   e.output_height, e.output_width, 1, 0, 3, 1.0f);

  // 12.-13. Temporal smoothing; a new geometry starts the value history anew.
  smooth_over_time(e);

  // 14.-15. Up to frame size (a landscape frame from the rows it filled)
  // through the tone curve, row by row, each finished row also going to
  // the caller's mask while it is in cache.
  unsigned char* const fm = e.frame_mask;
  upscale_map(e, g.letterboxed, fm, g.width, g.height, SigmoidMap_0d6_25, mask);
  e.mask_width = e.last_width;
  e.mask_height = e.last_height;
  e.mask_rotation = e.last_rotation;

  // 16. Edge band for the following frames: the ring where the dilated
  // silhouette is set and the eroded one is not.
  const size_t thumb_size = static_cast<size_t>(e.thumb_width) * e.thumb_height;
  zol::zol_resize_nearst_avx<unsigned char, unsigned char>(fm, g.width, g.height, 1, e.thumb_bin, e.thumb_width,
                                                           e.thumb_height, 1);
  for (size_t i = 0; i < thumb_size; ++i) e.thumb_bin[i] = e.thumb_bin[i] > kBandThreshold ? 255 : 0;
  mydilate(e.thumb_bin, e.thumb_dilated, e.thumb_width, e.thumb_height, kBandMorphSize);
  myenrode(e.thumb_bin, e.thumb_eroded, e.thumb_width, e.thumb_height, kBandMorphSize);
  for (size_t i = 0; i < thumb_size; ++i) {
    e.edge_band[i] = static_cast<unsigned char>(e.thumb_dilated[i] - e.thumb_eroded[i]);
  }

  // 17. Time stamp (the mask is already written).
  e.last_run_ms = zol::platform::wall_clock_ms();
}

}  // namespace engine
}  // namespace zol
