#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/models.h"
#include "engine/sigmoid_map.h"
#include "filter/one_euro_filter.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "zol/engine.h"
#include "zol/kernels.h"

namespace {

template <typename T>
void free_array(T*& p) {
  if (p != nullptr) {
    delete[] p;
    p = nullptr;
  }
}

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

// Float to byte by truncation for values of 0..255; anything else
// (NaN included) is pinned so that the conversion is always defined.
inline unsigned char probability_byte(float v) {
  return static_cast<unsigned char>(v > 0.0f ? (v < 255.0f ? static_cast<int>(v) : 255) : 0);
}

}  // namespace

VovadIvoro::VovadIvoro() = default;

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
  if (euro_filter != nullptr) {
    delete euro_filter;
    euro_filter = nullptr;
  }
  mask_width = 0;
}

void VovadIvoro::Process(unsigned char* frame, int width, int height, int rotation, unsigned char* mask) {
  // Refusals that leave the caller's mask and the engine untouched: the
  // rotate kernel would not fill work_rgb for another angle, and every
  // byte offset of the frame must fit in an int.
  if (frame == nullptr || mask == nullptr || width < 1 || height < 1) return;
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return;
  const std::int64_t needed = 3 * static_cast<std::int64_t>(width) * height;
  if (needed > INT_MAX) return;

  // 1. Geometry.
  run_network = false;
  if (width != last_width || height != last_height || rotation != last_rotation) {
    size_changed = true;
    run_network = true;
  } else {
    size_changed = false;
  }
  last_width = width;
  last_height = height;
  last_rotation = rotation;

  // 2. Frame-size buffers, kept while the byte count stays the same.
  if (work_rgb == nullptr || frame_mask == nullptr || frame_capacity != needed) {
    frame_capacity = static_cast<std::int32_t>(needed);
    free_array(work_rgb);
    free_array(frame_mask);
    mask_width = 0;
    work_rgb = new unsigned char[needed];
    frame_mask = new unsigned char[needed / 3];
  }

  // 3. An engine without a working set-up writes nothing.
  if (input_channels != 3 || prob_map == nullptr) return;

  // 4. Rotation into the working copy.
  int W = width;
  int H = height;
  zol::zol_rotate_rgbrgb<unsigned char>(frame, width, height, 3, rotation, work_rgb, W, H);
  const size_t frame_pixels = static_cast<size_t>(W) * H;

  // frame_mask is reused only for the frame geometry it was made for.
  if (mask_width != width || mask_height != height || mask_rotation != rotation) run_network = true;

  // 5. Thumbnails.
  const size_t thumb_size = static_cast<size_t>(thumb_width) * thumb_height;
  if (thumb_prev == nullptr) thumb_prev = new unsigned char[thumb_size]();
  if (thumb_cur == nullptr) thumb_cur = new unsigned char[thumb_size];
  if (thumb_bin == nullptr) thumb_bin = new unsigned char[thumb_size];
  if (thumb_eroded == nullptr) thumb_eroded = new unsigned char[thumb_size];
  if (thumb_dilated == nullptr) thumb_dilated = new unsigned char[thumb_size];
  if (edge_band == nullptr) edge_band = new unsigned char[thumb_size];

  if (first_frame) {
    // 6. The first frame runs the network and compares nothing.
    first_frame = false;
    run_network = true;
  } else {
    // 7. Scheduler.
    zol::zol_resize_nearst_gray_avx<unsigned char, unsigned char>(work_rgb, W, H, 3, thumb_cur, thumb_width,
                                                                  thumb_height, 1);
    // Motion is counted only along the silhouette of the last run.
    int count = 0;
    for (size_t i = 0; i < thumb_size; ++i) {
      const int diff = static_cast<int>(thumb_prev[i]) - static_cast<int>(thumb_cur[i]);
      count += (edge_band[i] == 255 && (diff > kMotionThreshold || diff < -kMotionThreshold)) ? 1 : 0;
    }
    if (count >= motion_high) {
      run_network = true;
    } else if (count >= motion_low) {
      // Rate between min_rate and max_rate, linear in the count; the
      // product is formed before the division.
      const float rate = min_rate + (max_rate - min_rate) * static_cast<float>(count - motion_low) /
                                        static_cast<float>(motion_high - motion_low);
      const int interval = static_cast<int>(nominal_fps / rate + 0.5);
      if (skipped_frames + 1 >= interval) run_network = true;
    }
    const int min_interval = static_cast<int>(nominal_fps / min_rate + 0.5);
    if (skipped_frames + 1 >= min_interval) run_network = true;

    const double now = zol::platform::wall_clock_ms();
    if (now - last_run_ms > 1000.0 / static_cast<double>(min_rate)) {
      run_network = true;
      skipped_frames = 0;
    } else if (run_network) {
      skipped_frames = 0;
    } else {
      skipped_frames += 1;
    }
    std::memcpy(thumb_prev, thumb_cur, thumb_size);

    // 8. A quiet frame gets the last run's mask.
    if (!run_network) {
      std::memcpy(mask, frame_mask, frame_pixels);
      return;
    }
  }

  // 9. Model input: raw byte values, planes R, G, B. A landscape frame
  // keeps its aspect ratio in the top rows; the rows below are 0.
  float* tensor = input_tensor->dataPointer();
  const size_t plane = static_cast<size_t>(input_width) * input_height;
  const bool landscape = W > H;
  if (landscape) {
    content_width = input_width;
    content_height = static_cast<int>(static_cast<float>(input_width) / static_cast<float>(W) * static_cast<float>(H));
    // The resize fills the top content_height rows of each plane; zero the
    // rest (the same as zeroing everything first).
    const size_t filled = static_cast<size_t>(content_width) * content_height;
    for (int c = 0; c < 3; ++c) std::memset(tensor + c * plane + filled, 0, (plane - filled) * sizeof(float));
    zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(work_rgb, W, H, 3, tensor, content_width,
                                                                  content_height, 3, static_cast<int>(plane));
  } else {
    zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(work_rgb, W, H, 3, tensor, input_width,
                                                                  input_height, 3, 0);
  }

  // 10. Network; only the foreground plane is read.
  const size_t n = static_cast<size_t>(output_width) * output_height;
  const float* foreground = nullptr;
  std::string error;
  std::shared_ptr<zol::ml::MLMultiArray> output;
  if (model_type == 0 && large_model) {
    if (auto result = large_model->predictionFromInputnode__0(input_tensor, &error)) {
      output = result->MobileNetV3_Seg__Softmax__0;
    }
  } else if (model_type == 1 && small_model) {
    if (auto result = small_model->predictionFromInputnode__0(input_tensor, &error)) {
      output = result->MobileNetV3_Seg__Softmax__0;
    }
  }
  if (output && output->count() >= 2 * n) foreground = output->dataPointer() + n;
  if (foreground == nullptr) {
    // No probabilities to read: the previous mask of this geometry, or
    // nothing found. The filter still forgets a geometry left behind.
    if (!prediction_failure_logged) {
      prediction_failure_logged = true;
      zol::platform::log_error("segmentation prediction failed (%s); reusing the last mask",
                               error.empty() ? "no output" : error.c_str());
    }
    if (size_changed && euro_filter != nullptr) euro_filter->initialize();
    if (mask_width == width && mask_height == height && mask_rotation == rotation) {
      std::memcpy(mask, frame_mask, frame_pixels);
    } else {
      std::memset(mask, 0, frame_pixels);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) prob_map[i] = probability_byte(foreground[i] * 255.0f);
  output.reset();

  // 11. Spatial smoothing, in place.
  zol_image_gaussian_blur_raw_data(prob_map, output_width, output_height, output_width, 1, prob_map, output_width,
                                   output_height, output_width, 1, 0, 3, 1.0f);

  // 12. Temporal smoothing; a new geometry starts the value history anew.
  if (prob_float == nullptr) prob_float = new float[n];
  if (euro_filter == nullptr) {
    euro_filter = new OneEuroFilter(static_cast<int>(n), kEuroFreq, kEuroMinCutoff, kEuroBeta, kEuroDCutoff);
  }
  for (size_t i = 0; i < n; ++i) prob_float[i] = static_cast<float>(prob_map[i]) / 255.0f;
  if (size_changed) euro_filter->initialize();
  euro_filter->filter(prob_float);

  // 13. Back to bytes.
  for (size_t i = 0; i < n; ++i) prob_map[i] = probability_byte(prob_float[i] * 255.0f);

  // 14. Up to frame size; a landscape frame from the rows it filled.
  if (landscape) {
    zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(prob_map, content_width, content_height, 1,
                                                                          frame_mask, W, H, 1);
  } else {
    zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(prob_map, output_width, output_height, 1,
                                                                          frame_mask, W, H, 1);
  }

  // 15. Tone curve.
  for (size_t i = 0; i < frame_pixels; ++i) frame_mask[i] = SigmoidMap_0d6_25[frame_mask[i]];
  mask_width = width;
  mask_height = height;
  mask_rotation = rotation;

  // 16. Edge band for the following frames: the ring where the dilated
  // silhouette is set and the eroded one is not.
  zol::zol_resize_nearst_avx<unsigned char, unsigned char>(frame_mask, W, H, 1, thumb_bin, thumb_width, thumb_height,
                                                           1);
  for (size_t i = 0; i < thumb_size; ++i) thumb_bin[i] = thumb_bin[i] > kBandThreshold ? 255 : 0;
  mydilate(thumb_bin, thumb_dilated, thumb_width, thumb_height, kBandMorphSize);
  myenrode(thumb_bin, thumb_eroded, thumb_width, thumb_height, kBandMorphSize);
  for (size_t i = 0; i < thumb_size; ++i) edge_band[i] = static_cast<unsigned char>(thumb_dilated[i] - thumb_eroded[i]);

  // 17. Time stamp and output.
  last_run_ms = zol::platform::wall_clock_ms();
  std::memcpy(mask, frame_mask, frame_pixels);
}
