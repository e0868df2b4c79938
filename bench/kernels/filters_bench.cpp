// Gaussian blur, erosion and dilation on the shapes the engine uses, side
// by side with their OpenCV counterparts, one thread on both sides.
// Names pair up as BM_<Shape>_zol / BM_<Shape>_opencv.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/kernels/inputs.h"
#include "zol/kernels.h"

namespace {

using kernels_bench::silhouette;

// Each call draws the same width*height bytes from seed 12345, so the zol and OpenCV blurs of one
// shape see identical input. The width is widened to size_t before the multiply; 224x384, for
// example, gives 86,016 bytes.
std::vector<std::uint8_t> random_bytes(int width, int height) {
  return kernels_bench::noise(static_cast<std::size_t>(width) * height, 12345);
}

// Limits OpenCV to one worker thread so that it compares with the single-threaded zol kernels.
// Each OpenCV benchmark calls it before its timed loop.
void single_thread() { cv::setNumThreads(1); }

// In place, as the engine calls it.
void blur_zol(benchmark::State& state, int width, int height, int ksize, float sigma) {
  std::vector<std::uint8_t> image = random_bytes(width, height);
  for (auto _ : state) {
    // Source and destination are the same buffer, with the same width, height, stride (the width)
    // and one channel, so each iteration blurs the previous iteration's result. The byte blurs in
    // levels_bench also pass 0 before ksize, where the float blur passes 1.
    zol_image_gaussian_blur_raw_data(image.data(), width, height, width, 1, image.data(), width, height, width, 1,
                                     0, ksize, sigma);
    // Makes the compiler treat the written image as observed, so the blur cannot be dropped from
    // the loop.
    benchmark::ClobberMemory();
  }
  // Counts one byte per pixel per iteration; a 720x1280 image gives 921,600 bytes.
  state.SetBytesProcessed(state.iterations() * width * height);
}

void blur_opencv(benchmark::State& state, int width, int height, int ksize, double sigma) {
  single_thread();
  std::vector<std::uint8_t> image = random_bytes(width, height);
  // The Mat wraps the vector's buffer without copying it, so image must outlive mat, and the blur
  // writes into image.
  cv::Mat mat(height, width, CV_8UC1, image.data());
  for (auto _ : state) {
    // The output Mat is the input Mat, which matches the in-place zol call, and the same sigma is
    // used in x and y.
    cv::GaussianBlur(mat, mat, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REFLECT_101);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * width * height);
}

// Both sides of a pair get the same kernel size and sigma: 3 taps with sigma 1 at 224x384, and 5
// taps with sigma 2 at 720x1280.
void BM_Blur224x384K3_zol(benchmark::State& state) { blur_zol(state, 224, 384, 3, 1.0f); }
void BM_Blur224x384K3_opencv(benchmark::State& state) { blur_opencv(state, 224, 384, 3, 1.0); }
void BM_Blur720x1280K5_zol(benchmark::State& state) { blur_zol(state, 720, 1280, 5, 2.0f); }
void BM_Blur720x1280K5_opencv(benchmark::State& state) { blur_opencv(state, 720, 1280, 5, 2.0); }

constexpr int kThumbWidth = 56;
constexpr int kThumbHeight = 96;
// The window parameter passed to the zol kernels; the OpenCV side derives its rectangle from it
// below.
constexpr int kWindow = 5;

// Fn is a compile-time function pointer with the signature (src, dst, width, height, window), so
// erosion and dilation share one body.
template <void (*Fn)(unsigned char*, unsigned char*, int, int, int)>
void morph_zol(benchmark::State& state) {
  // src is the synthetic head-and-shoulders mask, and dst is a separate zero-filled buffer of the
  // same size. The input is therefore identical on every iteration, unlike in the blur.
  std::vector<std::uint8_t> src = silhouette(kThumbWidth, kThumbHeight), dst(src.size());
  for (auto _ : state) {
    Fn(src.data(), dst.data(), kThumbWidth, kThumbHeight, kWindow);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kThumbWidth * kThumbHeight);
}

// A window of side s reaches s - 1 pixels each way: a (2s - 1)-square
// rectangle; pixels outside the image take no part (OpenCV's default
// border for morphology).
void morph_opencv(benchmark::State& state, bool erode) {
  single_thread();
  std::vector<std::uint8_t> src = silhouette(kThumbWidth, kThumbHeight), dst(src.size());
  // Both Mats wrap their vectors without copying, so each iteration writes into dst and never
  // changes src.
  cv::Mat in(kThumbHeight, kThumbWidth, CV_8UC1, src.data()), out(kThumbHeight, kThumbWidth, CV_8UC1, dst.data());
  // With kWindow = 5 the rectangle is 2*5-1 = 9 pixels on a side.
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kWindow - 1, 2 * kWindow - 1));
  for (auto _ : state) {
    if (erode) {
      cv::erode(in, out, element);
    } else {
      cv::dilate(in, out, element);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kThumbWidth * kThumbHeight);
}

// Both zol morphology benchmarks instantiate the same template and differ only in the kernel they
// pass.
void BM_Erode56x96S5_zol(benchmark::State& state) { morph_zol<myenrode>(state); }
void BM_Erode56x96S5_opencv(benchmark::State& state) { morph_opencv(state, true); }
void BM_Dilate56x96S5_zol(benchmark::State& state) { morph_zol<mydilate>(state); }
void BM_Dilate56x96S5_opencv(benchmark::State& state) { morph_opencv(state, false); }

}  // namespace

BENCHMARK(BM_Blur224x384K3_zol);
BENCHMARK(BM_Blur224x384K3_opencv);
BENCHMARK(BM_Blur720x1280K5_zol);
BENCHMARK(BM_Blur720x1280K5_opencv);
BENCHMARK(BM_Erode56x96S5_zol);
BENCHMARK(BM_Erode56x96S5_opencv);
BENCHMARK(BM_Dilate56x96S5_zol);
BENCHMARK(BM_Dilate56x96S5_opencv);
