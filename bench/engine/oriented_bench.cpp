// The oriented input layout next to the default one on a 1280 x 720
// landscape frame (rotation 0) with the real networks: one prediction, one
// whole frame that runs the network, and the one-time build of the
// landscape network. The argument is the layout (0 default, 1 oriented)
// and the model (0 bokeh, 1 bokeh_small).

#include <benchmark/benchmark.h>
#include <time.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame_pipeline.h"
#include "engine/models.h"
#include "platform/clock.h"
#include "zol/api.h"
#include "zol/engine.h"
#include "bench/support/manual_clock.h"
#include "bench/support/sample.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;


// The person photo enlarged into a 16:9 frame, B, G, R bytes.
const std::vector<unsigned char>& landscape_frame() {
  static const std::vector<unsigned char> frame = [] {
    std::vector<unsigned char> bytes;
    const cv::Mat photo = zol_bench::load_sample_photo();
    if (photo.empty()) return bytes;
    cv::Mat scene;
    cv::resize(photo, scene, cv::Size(kWidth, kWidth), 0, 0, cv::INTER_LINEAR);
    const cv::Mat view = scene(cv::Rect(0, 100, kWidth, kHeight)).clone();
    bytes.assign(view.data, view.data + static_cast<size_t>(3) * kWidth * kHeight);
    return bytes;
  }();
  return frame;
}

bool set_up(benchmark::State& state, VovadIvoro& engine) {
  zol_bench::use_build_models();
  if (landscape_frame().empty()) {
    state.SkipWithError("astronaut.png not found");
    return false;
  }
  if (engine.Create(static_cast<int>(state.range(1))) != 1) {
    state.SkipWithError("model not found");
    return false;
  }
  if (zol_set_input_layout(&engine, static_cast<int>(state.range(0))) != 0) {
    state.SkipWithError("layout refused");
    return false;
  }
  return true;
}

void label(benchmark::State& state) {
  state.SetLabel(std::string(state.range(0) ? "oriented" : "portrait") + ", " +
                 (state.range(1) ? "bokeh_small" : "bokeh"));
}

// One prediction on the tensor the layout fills for the frame.
void BM_OrientedPrediction(benchmark::State& state) {
  VovadIvoro engine;
  if (!set_up(state, engine)) return;
  zol_bench::ManualClock clock(2000000000LL);
  std::vector<unsigned char> mask(static_cast<size_t>(kWidth) * kHeight);
  engine.Process(const_cast<unsigned char*>(landscape_frame().data()), kWidth, kHeight, 0, mask.data());
  std::string error;
  for (auto _ : state) {
    auto output = zol::engine::predict(engine, &error);
    benchmark::DoNotOptimize(output);
  }
  engine.release();
  label(state);
}
BENCHMARK(BM_OrientedPrediction)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The same prediction on one thread, timed by the process's CPU time: on
// a machine shared with other work the compute of the two layouts compares
// more steadily than their wall time.
void BM_OrientedPredictionOneThread(benchmark::State& state) {
  VovadIvoro engine;
  if (!set_up(state, engine)) return;
  zol_bench::ManualClock clock(2000000000LL);
  std::vector<unsigned char> mask(static_cast<size_t>(kWidth) * kHeight);
  engine.Process(const_cast<unsigned char*>(landscape_frame().data()), kWidth, kHeight, 0, mask.data());
  zol::ml::MLModelConfiguration configuration;
  configuration.setComputeUnits(zol::ml::MLComputeUnits::CPUOnly);
  configuration.setInputSize(engine.input_height, engine.input_width);
  const std::string folder = std::string(std::getenv("ZOL_MODEL_DIR")) +
                             (state.range(1) ? "/bokeh_small.mlmodelc" : "/bokeh.mlmodelc");
  std::string error;
  auto model = zol::ml::MLModel::modelWithContentsOfURL(folder, configuration, &error);
  if (!model) return state.SkipWithError(error.c_str());
  const bokehInput input(engine.input_tensor);
  for (auto _ : state) {
    auto output = model->predictionFromFeatures(input, &error);
    benchmark::DoNotOptimize(output);
  }
  engine.release();
  label(state);
}
BENCHMARK(BM_OrientedPredictionOneThread)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

// Both layouts in one loop, one prediction of each in turn on one thread,
// each timed by the thread's CPU time: the pair shares whatever else the
// machine is doing. Reports the mean of each and the median of the
// per-pair ratios oriented / portrait.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void BM_OrientedVsPortraitPaired(benchmark::State& state) {
  zol_bench::use_build_models();
  if (landscape_frame().empty()) return state.SkipWithError("astronaut.png not found");
  const int mode = static_cast<int>(state.range(0));
  zol_bench::ManualClock clock(2000000000LL);
  VovadIvoro engines[2];
  std::shared_ptr<zol::ml::MLModel> models[2];
  std::vector<unsigned char> mask(static_cast<size_t>(kWidth) * kHeight);
  for (int layout = 0; layout < 2; ++layout) {
    VovadIvoro& e = engines[layout];
    if (e.Create(mode) != 1 || zol_set_input_layout(&e, layout) != 0) {
      return state.SkipWithError("model not found");
    }
    e.Process(const_cast<unsigned char*>(landscape_frame().data()), kWidth, kHeight, 0, mask.data());
    zol::ml::MLModelConfiguration configuration;
    configuration.setComputeUnits(zol::ml::MLComputeUnits::CPUOnly);
    configuration.setInputSize(e.input_height, e.input_width);
    std::string error;
    models[layout] = zol::ml::MLModel::modelWithContentsOfURL(
        std::string(std::getenv("ZOL_MODEL_DIR")) + (mode ? "/bokeh_small.mlmodelc" : "/bokeh.mlmodelc"),
        configuration, &error);
    if (!models[layout]) {
      return state.SkipWithError(error.c_str());
    }
  }
  const bokehInput inputs[2] = {bokehInput(engines[0].input_tensor), bokehInput(engines[1].input_tensor)};
  double total[2] = {0.0, 0.0};
  std::vector<double> ratios;
  std::string error;
  for (auto _ : state) {
    double ms[2];
    // Alternate which goes first, so that neither always follows the other.
    const int first = static_cast<int>(ratios.size() % 2);
    for (int k = 0; k < 2; ++k) {
      const int layout = k == 0 ? first : 1 - first;
      const double start = thread_cpu_ms();
      benchmark::DoNotOptimize(models[layout]->predictionFromFeatures(inputs[layout], &error));
      ms[layout] = thread_cpu_ms() - start;
      total[layout] += ms[layout];
    }
    ratios.push_back(ms[1] / ms[0]);
  }
  std::sort(ratios.begin(), ratios.end());
  const double n = static_cast<double>(ratios.size());
  state.counters["portrait_ms"] = total[0] / n;
  state.counters["oriented_ms"] = total[1] / n;
  state.counters["ratio_median"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["ratio_of_means"] = total[0] > 0.0 ? total[1] / total[0] : 0.0;
  for (VovadIvoro& e : engines) e.release();
  state.SetLabel(mode ? "bokeh_small" : "bokeh");
}
BENCHMARK(BM_OrientedVsPortraitPaired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// A whole frame that runs the network: fill, prediction, post-processing.
void BM_OrientedFrame(benchmark::State& state) {
  VovadIvoro engine;
  if (!set_up(state, engine)) return;
  zol_bench::ManualClock clock(2000000000LL);
  std::vector<unsigned char> mask(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    clock.advance_us(200000);  // past the time budget: every frame runs
    engine.Process(const_cast<unsigned char*>(landscape_frame().data()), kWidth, kHeight, 0, mask.data());
    benchmark::DoNotOptimize(mask.data());
  }
  engine.release();
  label(state);
}
BENCHMARK(BM_OrientedFrame)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The one-time cost of the oriented layout: building the landscape network
// (zol_set_input_layout(ctx, 1)), next to loading the model at set-up.
void BM_LandscapeNetworkBuild(benchmark::State& state) {
  zol_bench::use_build_models();
  const int mode = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<VovadIvoro>();
    if (state.range(0) == 1 && engine->Create(mode) != 1) return state.SkipWithError("model not found");
    state.ResumeTiming();
    const bool ok = state.range(0) == 1 ? zol_set_input_layout(engine.get(), 1) == 0 : engine->Create(mode) == 1;
    state.PauseTiming();
    if (!ok) return state.SkipWithError("build failed");
    engine->release();
    engine.reset();
    state.ResumeTiming();
  }
  state.SetLabel(std::string(state.range(0) ? "landscape network" : "model set-up (Create)") + ", " +
                 (mode ? "bokeh_small" : "bokeh"));
}
BENCHMARK(BM_LandscapeNetworkBuild)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
