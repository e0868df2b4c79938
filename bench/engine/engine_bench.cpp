// Frame pipeline timings on 1280 x 720 frames fed with rotation 90 to one
// engine with the real large network: the network on every frame, a moving
// clip under the scheduler, and the work around the network next to a
// plain copy of the same bytes.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame_pipeline.h"
#include "platform/clock.h"
#include "zol/engine.h"
#include "zol/kernels.h"
#include "bench/support/manual_clock.h"
#include "bench/support/sample.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kRotation = 90;
constexpr size_t kFrameBytes = static_cast<size_t>(3) * kWidth * kHeight;
constexpr size_t kMaskBytes = static_cast<size_t>(kWidth) * kHeight;


// A camera held sideways panning slowly across the scene: each frame is a 720 x
// 1280 portrait view turned a quarter anticlockwise, which rotation 90
// turns upright again.
std::vector<std::vector<unsigned char>> make_clip(int frames) {
  const cv::Mat scene = zol_bench::load_sample_scene(1400);
  std::vector<std::vector<unsigned char>> clip;
  if (scene.empty()) return clip;
  const int span = scene.cols - kHeight;
  for (int k = 0; k < frames; ++k) {
    // A slow pan, 2 pixels a frame, back and forth so the loop has no jump.
    const int x = (2 * k) % (2 * span) < span ? (2 * k) % (2 * span) : 2 * span - (2 * k) % (2 * span);
    const int y = 60;
    cv::Mat view = scene(cv::Rect(x, y, kHeight, kWidth)).clone();
    cv::Mat sideways;
    cv::rotate(view, sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    clip.emplace_back(sideways.data, sideways.data + kFrameBytes);
  }
  return clip;
}

const std::vector<std::vector<unsigned char>>& clip() {
  static const auto frames = make_clip(120);
  return frames;
}

void add_rates(benchmark::State& state, size_t bytes_per_frame) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_frame));
}

// The network on every frame: the clock moves past the time budget.
void BM_FrameNetworkEveryFrame(benchmark::State& state) {
  zol_bench::use_build_models();
  zol_bench::ManualClock clock(1000000000LL);
  if (clip().empty()) return state.SkipWithError("astronaut.png not found");
  VovadIvoro engine;
  if (engine.Create(0) != 1) return state.SkipWithError("bokeh model not found");
  std::vector<unsigned char> mask(kMaskBytes);
  size_t k = 0;
  for (auto _ : state) {
    clock.advance_ms(200.0);
    engine.Process(const_cast<unsigned char*>(clip()[k++ % clip().size()].data()), kWidth, kHeight, kRotation,
                   mask.data());
    benchmark::DoNotOptimize(mask.data());
  }
  engine.release();
  add_rates(state, kFrameBytes);
}
BENCHMARK(BM_FrameNetworkEveryFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The moving clip at 30 frames a second under the scheduler.
void BM_FrameMovingClipScheduled(benchmark::State& state) {
  zol_bench::use_build_models();
  zol_bench::ManualClock clock(1000000000LL);
  if (clip().empty()) return state.SkipWithError("astronaut.png not found");
  VovadIvoro engine;
  if (engine.Create(0) != 1) return state.SkipWithError("bokeh model not found");
  std::vector<unsigned char> mask(kMaskBytes);
  size_t k = 0;
  std::int64_t frames = 0, reused = 0;
  for (auto _ : state) {
    clock.advance_ms(1000.0 / 30.0);
    engine.Process(const_cast<unsigned char*>(clip()[k++ % clip().size()].data()), kWidth, kHeight, kRotation,
                   mask.data());
    ++frames;
    reused += engine.run_network ? 0 : 1;
    benchmark::DoNotOptimize(mask.data());
  }
  state.counters["reused_share"] = frames ? static_cast<double>(reused) / static_cast<double>(frames) : 0.0;
  engine.release();
  add_rates(state, kFrameBytes);
}
BENCHMARK(BM_FrameMovingClipScheduled)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Everything of a network frame but the prediction: the stages around it,
// fed the foreground map of one real prediction.
void BM_PostProcessingWithoutNetwork(benchmark::State& state) {
  zol_bench::use_build_models();
  zol_bench::ManualClock clock(1000000000LL);
  if (clip().empty()) return state.SkipWithError("astronaut.png not found");
  VovadIvoro engine;
  if (engine.Create(0) != 1) return state.SkipWithError("bokeh model not found");
  std::vector<unsigned char> mask(kMaskBytes);
  engine.Process(const_cast<unsigned char*>(clip()[0].data()), kWidth, kHeight, kRotation, mask.data());
  const auto output = zol::engine::predict(engine, nullptr);
  if (!output) return state.SkipWithError("no prediction");
  const size_t n = static_cast<size_t>(engine.output_width) * engine.output_height;
  const std::vector<float> foreground(output->dataPointer() + n, output->dataPointer() + 2 * n);
  size_t k = 0;
  for (auto _ : state) {
    clock.advance_ms(200.0);
    zol::engine::FrameGeometry g;
    unsigned char* frame = const_cast<unsigned char*>(clip()[k++ % clip().size()].data());
    if (zol::engine::begin_frame(engine, frame, kWidth, kHeight, kRotation, mask.data(), g) ==
        zol::engine::FrameStep::RunNetwork) {
      zol::engine::fill_model_input(engine, g);
      zol::engine::finish_run(engine, foreground.data(), g, mask.data());
    }
    benchmark::DoNotOptimize(mask.data());
  }
  engine.release();
  add_rates(state, kFrameBytes);
}
BENCHMARK(BM_PostProcessingWithoutNetwork)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The floor: the same bytes moved by memcpy (each clip frame in to a
// working copy, a mask out).
void BM_MemcpyFloor(benchmark::State& state) {
  if (clip().empty()) return state.SkipWithError("astronaut.png not found");
  std::vector<unsigned char> work(kFrameBytes), mask(kMaskBytes, 2), out(kMaskBytes);
  size_t k = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), clip()[k++ % clip().size()].data(), kFrameBytes);
    std::memcpy(out.data(), mask.data(), kMaskBytes);
    benchmark::DoNotOptimize(work.data());
    benchmark::DoNotOptimize(out.data());
  }
  add_rates(state, kFrameBytes);
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
