#ifndef ZOL_ENGINE_FRAME_PIPELINE_H
#define ZOL_ENGINE_FRAME_PIPELINE_H

// The stages of VovadIvoro::Process (defined in frame_pipeline.cpp), split
// so that the benchmarks can time the work around the network apart from
// the network itself, and the pieces that the test pipelines share with it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ml/ml.h"
#include "zol/engine.h"

namespace zol {
namespace engine {

// Frees an engine array made with new[] and leaves the field null.
template <typename T>
void free_array(T*& p) {
  if (p != nullptr) {
    delete[] p;
    p = nullptr;
  }
}

enum class FrameStep {
  Refused,     // nothing written
  Reused,      // the mask holds the last run's mask
  RunNetwork,  // the frame is rotated into work_rgb; the network must run
};

// A landscape image (wider than high) keeps its aspect ratio in the
// tensor; any other is stretched over it.
inline bool letterboxes(int W, int H) { return W > H; }

// The frame's geometry after rotation, worked out once by the first stage
// and handed to every later one.
struct FrameGeometry {
  int width = 0, height = 0;  // W x H, the turned size: the mask's
  // letterboxes(W, H): the tensor is filled at the frame's aspect ratio
  // (content_width x content_height at its top left) and the mask scaled
  // up from those rows of the map only; under input layout 1 it also
  // picks the landscape tensor.
  bool letterboxed = false;
  std::size_t pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

// The first stage: the steps below, in this order. g receives the
// geometry when the frame is not refused.
FrameStep begin_frame(VovadIvoro& e, unsigned char* frame, int width, int height, int rotation, unsigned char* mask,
                      FrameGeometry& g);

// The steps of begin_frame.
// The frame's byte count, or 0 for a frame that is refused: a null frame
// or mask, a size below 1, another rotation than 0, 90, 180 or 270, more
// than INT_MAX bytes. Reads and writes nothing else.
std::int64_t frame_bytes(const unsigned char* frame, int width, int height, int rotation, const unsigned char* mask);
// work_rgb and frame_mask for a frame of needed bytes; a new size drops
// the mask they held (mask_width 0).
void ensure_frame_buffers(VovadIvoro& e, std::int64_t needed);
// The frame turned into work_rgb, and its geometry.
FrameGeometry rotate_frame(VovadIvoro& e, unsigned char* frame, int width, int height, int rotation);
// Under input layout 1, switches to the landscape tensor for a letterboxed
// frame and back for any other (a change of geometry: a run, a
// fresh filter, no reused mask); a landscape network that cannot be built
// is logged and the layout falls back to 0.
void choose_tensor(VovadIvoro& e, const FrameGeometry& g);
// Whether frame_mask holds a mask of this frame geometry.
bool mask_fits(const VovadIvoro& e, int width, int height, int rotation);
// The thumbnail arrays and the edge band, made on first use (thumb_prev
// zeroed).
void ensure_thumbnails(VovadIvoro& e);
// The grey thumbnail of work_rgb into thumb_cur, and the number of
// edge-band positions where it differs from thumb_prev by more than the
// motion threshold.
int count_motion(VovadIvoro& e, const FrameGeometry& g);
// The scheduler: run_network and skipped_frames from decide_run on the
// engine's band, the motion count and the wall clock; thumb_cur moves to
// thumb_prev.
void schedule(VovadIvoro& e, int count);

// What the scheduler weighs a frame by. The band is per model: a frame
// rate by which an inference rate becomes a frame interval, the inference
// rates (runs a second) the scheduler moves within, and the motion counts
// where it starts to speed up and where it runs at once.
struct RateBand {
  float nominal_fps, min_rate, max_rate;
  int motion_low, motion_high;
};
struct ScheduleInput {
  int motion;           // edge-band positions that moved since the last frame
  int skipped_frames;   // frames since the last run that reused its mask
  double ms_since_run;  // wall clock now minus the end of the last run
  bool forced;          // a change of geometry or of tensor calls for a run
};
struct Schedule {
  bool run;            // run the network, or reuse the last run's mask
  int skipped_frames;  // the count the next frame starts from
};
// The scheduler's decision, a pure function: a run when forced, when the
// motion reaches motion_high, when the frames skipped reach the interval
// of the rate that the motion calls for (motion_low and above, rising
// linearly from min_rate to max_rate) or of min_rate, or when more than
// 1000 / min_rate ms have passed; a run starts the skipped count afresh.
Schedule decide_run(const RateBand& band, const ScheduleInput& in);

// Fills the input tensor from work_rgb (landscape frames letterboxed).
void fill_model_input(VovadIvoro& e, const FrameGeometry& g);
// The prediction's output array, or null when there is none to read.
std::shared_ptr<zol::ml::MLMultiArray> predict(VovadIvoro& e, std::string* error);
// The mask for a frame whose prediction failed.
void reuse_after_failure(VovadIvoro& e, const std::string& error, const FrameGeometry& g, unsigned char* mask);
// From the foreground probabilities to the finished mask and edge band.
void finish_run(VovadIvoro& e, const float* foreground, const FrameGeometry& g, unsigned char* mask);

// Records in the per-frame report a frame that made no new mask.
void record_reuse(VovadIvoro& e);

// Builds, once, the landscape network and tensor of input layout 1.
// Returns true when they are ready, false with the reason in *error.
bool prepare_landscape(VovadIvoro& e, std::string* error);

// Moves the rows of a tensor that the resize wrote packed at content_width
// (content_width < input_width) to their places at input_width, and zeroes
// the columns to their right.
void spread_rows(VovadIvoro& e, float* tensor);

// Records the call's geometry in last_width, last_height and last_rotation
// and sets size_changed when it differs from the previous call's.
bool update_geometry(VovadIvoro& e, int width, int height, int rotation);

// Rows of the tensor that a landscape W x H image fills at full tensor
// width, keeping its aspect ratio (the quotient first, single precision).
// At least one: an image more than input_width times wider than high
// would otherwise leave nothing to scale the mask up from.
inline int letterbox_rows(const VovadIvoro& e, int W, int H) {
  const int rows = static_cast<int>(static_cast<float>(e.input_width) / static_cast<float>(W) * static_cast<float>(H));
  return rows < 1 ? 1 : rows;
}

// Columns that a landscape W x H image fills at full tensor height, for a
// landscape tensor the image is too tall to fill at full width; the same
// rule turned on its side, within 1..input_width.
inline int letterbox_columns(const VovadIvoro& e, int W, int H) {
  const int columns =
      static_cast<int>(static_cast<float>(e.input_height) / static_cast<float>(H) * static_cast<float>(W));
  return columns < 1 ? 1 : (columns > e.input_width ? e.input_width : columns);
}

// Fills the input tensor from an image of W x H pixels with one of the _c3
// resize kernels. A landscape image keeps its aspect ratio: scaled to fit
// inside the tensor, it fills content_width x content_height at the top
// left of every plane (the full width of a portrait tensor), and the rest
// is 0. Any other image is stretched over the whole tensor. Returns whether
// it was letterboxed.
template <typename Resize>
bool fill_tensor(VovadIvoro& e, unsigned char* src, int W, int H, Resize resize) {
  float* tensor = e.input_tensor->dataPointer();
  const std::size_t plane = static_cast<std::size_t>(e.input_width) * static_cast<std::size_t>(e.input_height);
  if (letterboxes(W, H)) {
    e.content_width = e.input_width;
    e.content_height = letterbox_rows(e, W, H);
    if (e.content_height > e.input_height) {
      // Only a landscape tensor: the image reaches the bottom first.
      e.content_height = e.input_height;
      e.content_width = letterbox_columns(e, W, H);
    }
    // The resize fills the top content_height rows of each plane; zeroing
    // only the rest is the same as zeroing everything first.
    const std::size_t filled = static_cast<std::size_t>(e.content_width) * static_cast<std::size_t>(e.content_height);
    if (e.content_width == e.input_width) {
      for (int c = 0; c < 3; ++c) std::memset(tensor + c * plane + filled, 0, (plane - filled) * sizeof(float));
    }
    resize(src, W, H, 3, tensor, e.content_width, e.content_height, 3, static_cast<int>(plane));
    if (e.content_width < e.input_width) spread_rows(e, tensor);
    return true;
  }
  resize(src, W, H, 3, tensor, e.input_width, e.input_height, 3, 0);
  return false;
}

// Steady smoothing: the one-euro filter at the rate of the clock, with
// constants chosen by the smoothing sweep (bench/smoothing_eval.cpp). At
// rest the cutoff is mincutoff, so each run keeps about
// 1 - 2 pi mincutoff / (2 pi mincutoff + rate) of the old map whatever the
// rate; beta lets moving edges through.
struct SteadyConstants {
  float mincutoff, beta, dcutoff;
};
constexpr SteadyConstants kSteady = {0.05f, 6.0f, 0.2f};
// The clocked rate is held within these bounds (runs a second): two runs in
// the same millisecond, or a pause of seconds, stay well defined.
constexpr float kSteadyMinRate = 1.0f;
constexpr float kSteadyMaxRate = 120.0f;
// The rate for two network runs elapsed_ms apart, within the bounds.
float steady_rate(double elapsed_ms);

// Temporal smoothing of prob_map in place: to floats 0..1, one step of the
// one-euro filter (reset first when the geometry changed), back to bytes.
// Creates prob_float and euro_filter on first use. smoothing_mode 0 keeps
// the filter's constructed constants; 1 retunes it to the steady constants
// at the rate of the time since last_run_ms before the step. Either way the
// history is kept.
void smooth_over_time(VovadIvoro& e);

// Bilinear up-scaling of prob_map into a W x H mask; a letterboxed map from
// the content rows only. With a table, each row is looked up in it; with a
// copy, each finished row is also written to copy (one pass over the mask).
void upscale_map(VovadIvoro& e, bool letterboxed, unsigned char* dst, int W, int H,
                 const unsigned char* table = nullptr, unsigned char* copy = nullptr);

}  // namespace engine
}  // namespace zol

#endif
