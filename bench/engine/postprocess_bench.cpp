// The work around the network on 1280 x 720 frames, side by side with the
// memcpy floor of its bytes (the frame in, the turned copy, the mask out),
// for rotations 0 and 90, and broken down by stage. The network's output is
// fixed (one real prediction), so every timed frame runs the whole
// post-processing. Each iteration times the floor and the post-processing
// back to back on this thread's CPU clock, so the ratio holds up on a busy
// machine; the counters are medians over the iterations, in microseconds.
//
// BM_PostProcessingStateDigest runs a fixed sequence of frames and puts a
// digest of every engine field (work_rgb, the filter's arrays and the
// input tensor included) in its label: an optimisation of these loops must
// leave it unchanged, at every ZOL_CPU_LEVEL.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "engine/frame_pipeline.h"
#include "engine/sigmoid_map.h"
#include "filter/one_euro_filter.h"
#include "platform/clock.h"
#include "platform/ml/ml.h"
#include "zol/engine.h"
#include "zol/kernels.h"
#include "bench/support/manual_clock.h"
#include "bench/support/sample.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kFrameBytes = static_cast<size_t>(3) * kWidth * kHeight;
constexpr size_t kMaskBytes = static_cast<size_t>(kWidth) * kHeight;
constexpr int kClipFrames = 16;
// The clock's step per frame: far past the scheduler's time budget, so
// that the network runs on every frame.
constexpr std::int64_t kRunEveryFrameStepUs = 200000;

// Frame-size buffers that start on a page, as a camera's or a decoder's
// do. With heap buffers the floor's copies ran at whatever source and
// destination offsets the heap gave (up to 25 % apart between builds of
// the same code), and so did the ratio.
class PageBytes {
 public:
  explicit PageBytes(size_t n, unsigned char fill = 0)
      : n_(n), p_(static_cast<unsigned char*>(::operator new(n, std::align_val_t(kPage)))) {
    std::memset(p_, fill, n);
  }
  PageBytes(const unsigned char* bytes, size_t n) : PageBytes(n) { std::memcpy(p_, bytes, n); }
  PageBytes(PageBytes&& o) noexcept : n_(o.n_), p_(o.p_) { o.p_ = nullptr; }
  PageBytes(const PageBytes&) = delete;
  PageBytes& operator=(const PageBytes&) = delete;
  PageBytes& operator=(PageBytes&&) = delete;
  ~PageBytes() {
    if (p_ != nullptr) ::operator delete(p_, std::align_val_t(kPage));
  }
  unsigned char* data() { return p_; }
  const unsigned char* data() const { return p_; }
  size_t size() const { return n_; }

 private:
  static constexpr size_t kPage = 4096;
  size_t n_;
  unsigned char* p_;
};


// A slow pan across the scene. Rotation 0: landscape 1280 x 720 views.
// Rotation 90: 720 x 1280 portrait views turned a quarter anticlockwise,
// which rotation 90 turns upright again.
std::vector<PageBytes> make_clip(int rotation) {
  const cv::Mat scene = zol_bench::load_sample_scene(1400);
  std::vector<PageBytes> clip;
  if (scene.empty()) return clip;
  const int view_w = rotation == 0 ? kWidth : kHeight;
  const int view_h = rotation == 0 ? kHeight : kWidth;
  for (int k = 0; k < kClipFrames; ++k) {
    const int x = (7 * k) % (scene.cols - view_w);
    cv::Mat view = scene(cv::Rect(x, 60, view_w, view_h)).clone();
    if (rotation == 90) {
      cv::Mat sideways;
      cv::rotate(view, sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
      view = sideways;
    }
    clip.emplace_back(view.data, kFrameBytes);
  }
  return clip;
}

const std::vector<PageBytes>& clip(int rotation) {
  static const auto upright = make_clip(0);
  static const auto sideways = make_clip(90);
  return rotation == 0 ? upright : sideways;
}

// An engine with the large network and the foreground plane of one real
// prediction of the first clip frame.
struct Fixture {
  VovadIvoro engine;
  std::vector<float> foreground;
  PageBytes mask = PageBytes(kMaskBytes);
  std::string error;

  // Without a real prediction the foreground is left for the caller to fill.
  explicit Fixture(int rotation, bool real_prediction = true) {
    zol_bench::use_build_models();
    if (clip(rotation).empty()) {
      error = "astronaut.png not found";
      return;
    }
    if (engine.Create(0) != 1) {
      error = "bokeh model not found";
      return;
    }
    if (!real_prediction) {
      foreground.assign(static_cast<size_t>(engine.output_width) * engine.output_height, 0.0f);
      return;
    }
    engine.Process(const_cast<unsigned char*>(clip(rotation)[0].data()), kWidth, kHeight, rotation, mask.data());
    const auto output = zol::engine::predict(engine, nullptr);
    if (!output) {
      error = "no prediction";
      return;
    }
    const size_t n = static_cast<size_t>(engine.output_width) * engine.output_height;
    foreground.assign(output->dataPointer() + n, output->dataPointer() + 2 * n);
    // The post-processing does not use the network again; without it no
    // idle pool workers compete for the cores while it is timed.
    engine.large_model.reset();
  }
  ~Fixture() { engine.release(); }

  // One frame of post-processing: everything Process does but predict.
  void frame(const unsigned char* bytes, int rotation) {
    zol::engine::FrameGeometry g;
    if (zol::engine::begin_frame(engine, const_cast<unsigned char*>(bytes), kWidth, kHeight, rotation, mask.data(),
                                 g) == zol::engine::FrameStep::RunNetwork) {
      zol::engine::fill_model_input(engine, g);
      zol::engine::finish_run(engine, foreground.data(), g, mask.data());
    }
  }
};

// This thread's CPU time: time spent descheduled by other processes on a
// busy machine does not count, their effect on the caches does.
struct Clock {
  using time_point = double;
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
  }
};
double us_since(double t0) { return Clock::now() - t0; }

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The floor and the post-processing, back to back in every iteration.
void BM_PostProcessingVsFloor(benchmark::State& state) {
  const int rotation = static_cast<int>(state.range(0));
  zol_bench::ManualClock clock(1000000000LL);
  Fixture f(rotation);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  PageBytes work(kFrameBytes), saved(kMaskBytes, 2), out(kMaskBytes);
  std::vector<double> floor_us, post_us, ratio;
  size_t k = 0;
  for (auto _ : state) {
    // Both sides get a frame from memory: the floor copies the frame half
    // a clip away from the one post-processed.
    const size_t count = clip(rotation).size();
    const unsigned char* frame = clip(rotation)[k % count].data();
    const unsigned char* other = clip(rotation)[(k + count / 2) % count].data();
    ++k;
    auto t0 = Clock::now();
    std::memcpy(work.data(), other, kFrameBytes);
    std::memcpy(out.data(), saved.data(), kMaskBytes);
    benchmark::DoNotOptimize(work.data());
    benchmark::DoNotOptimize(out.data());
    const double floor = us_since(t0);
    clock.advance_us(kRunEveryFrameStepUs);
    t0 = Clock::now();
    f.frame(frame, rotation);
    benchmark::DoNotOptimize(f.mask.data());
    const double post = us_since(t0);
    floor_us.push_back(floor);
    post_us.push_back(post);
    ratio.push_back(post / floor);
  }
  state.counters["floor_us"] = median(floor_us);
  state.counters["post_us"] = median(post_us);
  state.counters["ratio"] = median(post_us) / median(floor_us);
  state.counters["ratio_med"] = median(ratio);
  state.counters["ratio_best"] =
      *std::min_element(post_us.begin(), post_us.end()) / *std::min_element(floor_us.begin(), floor_us.end());
}
BENCHMARK(BM_PostProcessingVsFloor)->Arg(0)->Arg(90)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// The stages of one post-processed frame, timed one by one. The stages
// after the network repeat finish_run's steps with the same calls and
// buffers; "total" is finish_run and begin_frame as the engine runs them.
// With the second argument 1 ("cold"), the floor's two copies of
// BM_PostProcessingVsFloor run before the stages and again before "total",
// so that the stages meet the caches as the post-processing does there
// (the frame itself comes from memory in both forms).
void BM_PostProcessingStages(benchmark::State& state) {
  const int rotation = static_cast<int>(state.range(0));
  const bool cold = state.range(1) != 0;
  PageBytes work(kFrameBytes), saved(kMaskBytes, 2), out(kMaskBytes);
  auto floor_copies = [&](size_t at) {
    if (!cold) return;
    const size_t count = clip(rotation).size();
    std::memcpy(work.data(), clip(rotation)[(at + count / 2) % count].data(), kFrameBytes);
    std::memcpy(out.data(), saved.data(), kMaskBytes);
    benchmark::DoNotOptimize(work.data());
    benchmark::DoNotOptimize(out.data());
  };
  zol_bench::ManualClock clock(1000000000LL);
  Fixture f(rotation);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  VovadIvoro& e = f.engine;
  // "upscale" is the up-scaling through the tone curve into frame_mask and
  // the caller's mask, in one pass.
  const char* names[] = {"rotate", "schedule", "tensor", "to_bytes", "blur", "temporal", "upscale", "edgeband", "total"};
  constexpr int kStages = 9;
  std::vector<double> times[kStages];
  const size_t n = static_cast<size_t>(e.output_width) * e.output_height;
  const size_t thumb = static_cast<size_t>(e.thumb_width) * e.thumb_height;
  size_t k = 0;
  for (auto _ : state) {
    const size_t at = k++;
    const unsigned char* frame = clip(rotation)[at % clip(rotation).size()].data();
    clock.advance_us(kRunEveryFrameStepUs);
    floor_copies(at);
    int s = 0;
    auto t0 = Clock::now();
    auto lap = [&] {
      times[s++].push_back(us_since(t0));
      t0 = Clock::now();
    };
    const zol::engine::FrameGeometry g =
        zol::engine::rotate_frame(e, const_cast<unsigned char*>(frame), kWidth, kHeight, rotation);
    lap();
    zol::engine::schedule(e, zol::engine::count_motion(e, g));
    lap();
    zol::engine::fill_model_input(e, g);
    lap();
    zol::float32_to_uint8(f.foreground.data(), e.prob_map, static_cast<int>(n), 255.0f);
    lap();
    zol_image_gaussian_blur_raw_data(e.prob_map, e.output_width, e.output_height, e.output_width, 1, e.prob_map,
                                     e.output_width, e.output_height, e.output_width, 1, 0, 3, 1.0f);
    lap();
    zol::engine::smooth_over_time(e);
    lap();
    zol::engine::upscale_map(e, g.letterboxed, e.frame_mask, g.width, g.height, SigmoidMap_0d6_25, f.mask.data());
    lap();
    zol::zol_resize_nearst_avx<unsigned char, unsigned char>(e.frame_mask, g.width, g.height, 1, e.thumb_bin,
                                                             e.thumb_width, e.thumb_height, 1);
    for (size_t i = 0; i < thumb; ++i) e.thumb_bin[i] = e.thumb_bin[i] > 153 ? 255 : 0;
    mydilate(e.thumb_bin, e.thumb_dilated, e.thumb_width, e.thumb_height, 5);
    myenrode(e.thumb_bin, e.thumb_eroded, e.thumb_width, e.thumb_height, 5);
    for (size_t i = 0; i < thumb; ++i) e.edge_band[i] = static_cast<unsigned char>(e.thumb_dilated[i] - e.thumb_eroded[i]);
    lap();
    clock.advance_us(kRunEveryFrameStepUs);
    floor_copies(at + 1);
    t0 = Clock::now();
    f.frame(frame, rotation);
    lap();
  }
  double sum = 0.0;
  for (int i = 0; i < kStages; ++i) {
    const double m = median(times[i]);
    state.counters[names[i]] = m;
    if (i + 1 < kStages) sum += m;
  }
  state.counters["stage_sum"] = sum;
}
BENCHMARK(BM_PostProcessingStages)
    ->ArgsProduct({{0, 90}, {0, 1}})
    ->ArgNames({"rotation", "cold"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

// FNV-1a over bytes.
struct Digest {
  std::uint64_t h = 1469598103934665603ULL;
  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  }
  template <typename T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  template <typename T>
  void array(const T* p, size_t n) {
    value(p != nullptr);
    if (p != nullptr) bytes(p, n * sizeof(T));
  }
};

std::uint64_t engine_digest(const VovadIvoro& e, const PageBytes& mask) {
  Digest d;
  const size_t n = static_cast<size_t>(e.output_width) * e.output_height;
  const size_t thumb = static_cast<size_t>(e.thumb_width) * e.thumb_height;
  d.value(e.model_type);
  d.value(e.input_width);
  d.value(e.input_height);
  d.value(e.input_channels);
  d.value(e.output_width);
  d.value(e.output_height);
  d.value(e.class_count);
  d.value(e.frame_capacity);
  d.array(e.work_rgb, static_cast<size_t>(e.frame_capacity));
  d.value(e.content_width);
  d.value(e.content_height);
  d.array(e.input_tensor->dataPointer(), e.input_tensor->count());
  d.array(e.prob_map, n);
  d.array(e.prob_float, n);
  d.value(e.last_width);
  d.value(e.last_height);
  d.value(e.last_rotation);
  d.value(e.size_changed);
  if (const OneEuroFilter* f = e.euro_filter) {
    d.value(f->num);
    d.value(f->freq);
    d.value(f->beta);
    d.value(f->mincutoff);
    d.value(f->dcutoff);
    d.array(f->cutoff, n);
    d.array(f->dx, n);
    d.array(f->dxalpha, n);
    d.array(f->xalpha, n);
    for (const LowPassFilter* l : {f->xfilt, f->dxfilt}) {
      d.array(l->lastraw, n);
      d.array(l->lastout, n);
      d.array(l->result, n);
      d.value(l->initialized);
    }
  }
  d.array(e.frame_mask, static_cast<size_t>(e.frame_capacity / 3));
  d.value(e.nominal_fps);
  d.value(e.thumb_width);
  d.value(e.thumb_height);
  d.value(e.min_rate);
  d.value(e.max_rate);
  d.value(e.motion_low);
  d.value(e.motion_high);
  d.value(e.skipped_frames);
  d.value(e.last_run_ms);
  d.array(e.thumb_prev, thumb);
  d.array(e.thumb_cur, thumb);
  d.array(e.thumb_bin, thumb);
  d.array(e.thumb_eroded, thumb);
  d.array(e.thumb_dilated, thumb);
  d.array(e.edge_band, thumb);
  d.value(e.first_frame);
  d.value(e.run_network);
  d.value(e.mask_width);
  d.value(e.mask_height);
  d.value(e.mask_rotation);
  d.bytes(mask.data(), mask.size());
  return d.h;
}

// Frames of both rotations (a geometry change resets the value filter)
// through one engine with made-up predictions; the label is the digest
// of the whole engine state and the last mask.
void BM_PostProcessingStateDigest(benchmark::State& state) {
  zol_bench::ManualClock clock(1000000000LL);
  Fixture f(90, false);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  // A soft disc whose size and strength change from frame to frame, so
  // that the filter's history matters; independent of the network.
  const int ow = f.engine.output_width, oh = f.engine.output_height;
  auto synthetic_foreground = [&](int frame) {
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        const float dx = static_cast<float>(x - ow / 2), dy = static_cast<float>(y - oh / 2);
        const float r = static_cast<float>(60 + 5 * (frame % 7));
        const float v = 1.0f - (dx * dx + dy * dy) / (r * r);
        f.foreground[static_cast<size_t>(y) * ow + x] = v < 0.0f ? 0.02f * static_cast<float>(frame % 3) : v;
      }
    }
  };
  std::uint64_t digest = 0;
  for (auto _ : state) {
    int frames = 0;
    for (int rotation : {90, 90, 90, 0, 0, 0, 90, 90}) {
      for (int k = 0; k < 3; ++k) {
        clock.advance_us(kRunEveryFrameStepUs);
        synthetic_foreground(frames++);
        f.frame(clip(rotation)[static_cast<size_t>(k)].data(), rotation);
      }
      digest = digest * 31 + engine_digest(f.engine, f.mask);
    }
  }
  char label[32];
  std::snprintf(label, sizeof label, "%016llx", static_cast<unsigned long long>(digest));
  state.SetLabel(label);
}
BENCHMARK(BM_PostProcessingStateDigest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
