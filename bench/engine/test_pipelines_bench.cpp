// The test pipelines with the real large network on 1280 x 720 input, and
// the alpha reader's area averaging next to OpenCV's INTER_AREA resize of
// the same alpha plane.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "engine/test_pipelines.h"
#include "platform/clock.h"
#include "zol/alpha_pixels.h"
#include "zol/engine.h"
#include "zol/image.h"
#include "bench/support/sample.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The person photo stretched to 1280 x 720, as NV21 (Y plane, then V/U).
std::vector<unsigned char> nv21_frame() {
  auto image = zol::Image::imageWithContentsOfFile(std::string(ZOL_BENCH_SAMPLE_DIR) + "/astronaut.png");
  if (!image) return {};
  cv::Mat rgba(image->pixel_height(), image->pixel_width(), CV_8UC4, const_cast<unsigned char*>(image->rgba()));
  cv::Mat rgb, big, i420;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  cv::resize(rgb, big, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(big, i420, cv::COLOR_RGB2YUV_I420);
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  const unsigned char* u = i420.data + luma;
  const unsigned char* v = u + luma / 4;
  std::vector<unsigned char> frame(i420.data, i420.data + luma);
  for (size_t i = 0; i < luma / 4; ++i) {
    frame.push_back(v[i]);
    frame.push_back(u[i]);
  }
  return frame;
}

void BM_ProcessTestNv21(benchmark::State& state) {
  zol_bench::use_build_models();
  std::vector<unsigned char> frame = nv21_frame();
  if (frame.empty()) return state.SkipWithError("astronaut.png not found");
  VovadIvoro engine;
  if (engine.Create(0) != 1) return state.SkipWithError("bokeh model not found");
  std::vector<unsigned char> mask(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    engine.Process_test(frame.data(), kWidth, kHeight, 0, mask.data());
    benchmark::DoNotOptimize(mask.data());
  }
  engine.release();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ProcessTestNv21)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void no_sleep(std::uint32_t) {}

// The still-image pipeline's own work, without its pacing sleep: decoding
// test_v_0.jpg, the inspection buffers, the network and the post-processing.
void BM_ProcessTest1StillImage(benchmark::State& state) {
  zol_bench::use_build_models();
  zol::engine::set_still_image_directory(ZOL_BENCH_SAMPLE_DIR);
  const zol::platform::SleepFunction previous = zol::platform::set_sleep_function(no_sleep);
  VovadIvoro engine;
  if (engine.Create(0) != 1) return state.SkipWithError("bokeh model not found");
  std::vector<unsigned char> mask(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    engine.Process_test_1(nullptr, kWidth, kHeight, 0, mask.data());
    benchmark::DoNotOptimize(mask.data());
  }
  engine.release();
  zol::platform::set_sleep_function(previous);
  zol::engine::set_still_image_directory("");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessTest1StillImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A 1000 x 1000 RGBA image with a soft alpha ramp, at the given scale.
std::shared_ptr<zol::Image> ramp_image(double scale) {
  std::vector<unsigned char> rgba(1000 * 1000 * 4, 90);
  for (int y = 0; y < 1000; ++y) {
    for (int x = 0; x < 1000; ++x)
      rgba[(static_cast<size_t>(y) * 1000 + x) * 4 + 3] = static_cast<unsigned char>((x + y) / 8);
  }
  return zol::Image::imageWithRGBA(rgba.data(), 1000, 1000, true, scale);
}

// Scales 2 (an @2x image, 500 x 500 map) and 3 (333 x 333).
void BM_AlphaPixelsAreaAverage(benchmark::State& state) {
  const auto image = ramp_image(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    AlphaPixels pixels;
    pixels.initWithImage(*image);
    benchmark::DoNotOptimize(pixels.dataPtr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000 * 1000 * 4);
}
BENCHMARK(BM_AlphaPixelsAreaAverage)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// OpenCV: split off the alpha plane and resize it with INTER_AREA.
void BM_OpenCVAlphaInterArea(benchmark::State& state) {
  const auto image = ramp_image(1.0);
  const int side = static_cast<int>(1000 / state.range(0));
  cv::Mat rgba(1000, 1000, CV_8UC4, const_cast<unsigned char*>(image->rgba()));
  cv::Mat alpha, map;
  for (auto _ : state) {
    cv::extractChannel(rgba, alpha, 3);
    cv::resize(alpha, map, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(map.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000 * 1000 * 4);
}
BENCHMARK(BM_OpenCVAlphaInterArea)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
