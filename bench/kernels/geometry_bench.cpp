// Geometric and conversion kernels beside their closest OpenCV
// equivalents, on the shapes the engine uses. Both sides run on one
// thread. Pairs are named BM_<Shape>_zol and BM_<Shape>_opencv; the byte
// rate counts bytes read plus bytes written.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "kernels/lut.h"
#include "zol/kernels.h"

namespace {

// Runs once at static initialisation, before any benchmark, and caps OpenCV at one thread for the
// whole file. The bool exists only to give the lambda a place to run.
const bool kOneThread = [] {
  cv::setNumThreads(1);
  return true;
}();

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(byte(rng));
  return v;
}

// Both factors are widened to int64 before the multiply, so large per-iteration sizes times
// iteration counts cannot overflow int.
void set_rate(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// --- Rotation of a landscape frame into portrait ---------------------------

constexpr int kFrameW = 1280, kFrameH = 720;

void BM_Rotate90_zol(benchmark::State& state) {
  // A 1280x720 frame of three bytes a pixel, 2,764,800 bytes in all.
  auto src = noise(std::size_t{kFrameW} * kFrameH * 3);
  std::vector<std::uint8_t> dst(src.size());
  // Receive the output width and height by reference; they are not read afterwards.
  int ow = 0, oh = 0;
  for (auto _ : state) {
    zol::zol_rotate_rgbrgb<unsigned char>(src.data(), kFrameW, kFrameH, 3, 90, dst.data(), ow, oh);
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts the frame read once and written once: 2 * 2,764,800 = 5,529,600 bytes.
  set_rate(state, 2 * src.size());
}

void BM_Rotate90_opencv(benchmark::State& state) {
  auto bytes = noise(std::size_t{kFrameW} * kFrameH * 3);
  cv::Mat src(kFrameH, kFrameW, CV_8UC3, bytes.data());
  // Allocated as 1280 rows by 720 columns, the turned shape, so that cv::rotate need not allocate
  // inside the timed loop.
  cv::Mat dst(kFrameW, kFrameH, CV_8UC3);
  for (auto _ : state) {
    cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
    benchmark::DoNotOptimize(dst.data);
  }
  // src.total() is the pixel count, 921,600; times 3 channels times 2 it equals the zol side's
  // figure.
  set_rate(state, 2 * src.total() * 3);
}

// --- Grey thumbnail of the portrait frame ----------------------------------

constexpr int kPortraitW = 720, kPortraitH = 1280, kThumbW = 56, kThumbH = 96;

void BM_GreyThumbnail_zol(benchmark::State& state) {
  auto src = noise(std::size_t{kPortraitW} * kPortraitH * 3);
  std::vector<std::uint8_t> dst(kThumbW * kThumbH);
  for (auto _ : state) {
    // Takes the 720x1280 three-channel frame straight to a 56x96 one-channel thumbnail in a single
    // call.
    zol::zol_resize_nearst_gray_avx<unsigned char, unsigned char>(src.data(), kPortraitW, kPortraitH, 3, dst.data(),
                                                                   kThumbW, kThumbH, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts only the sampled pixels, not the whole frame. Each of the 5,376 thumbnail pixels reads
  // 3 bytes and writes 1, so one iteration counts 21,504 bytes.
  set_rate(state, std::size_t{kThumbW} * kThumbH * 4);
}

// Nearest resize first, then grey: the cheaper order for OpenCV.
void BM_GreyThumbnail_opencv(benchmark::State& state) {
  auto bytes = noise(std::size_t{kPortraitW} * kPortraitH * 3);
  cv::Mat src(kPortraitH, kPortraitW, CV_8UC3, bytes.data());
  // small and grey are allocated at their target sizes before the loop, so resize and cvtColor
  // reuse them on every iteration.
  cv::Mat small(kThumbH, kThumbW, CV_8UC3);
  cv::Mat grey(kThumbH, kThumbW, CV_8UC1);
  for (auto _ : state) {
    cv::resize(src, small, small.size(), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    benchmark::DoNotOptimize(grey.data);
  }
  set_rate(state, std::size_t{kThumbW} * kThumbH * 4);
}

// --- Thumbnail of the full-size mask ----------------------------------------

void BM_MaskThumbnail_zol(benchmark::State& state) {
  // A one-byte-per-pixel mask at portrait size.
  auto src = noise(std::size_t{kPortraitW} * kPortraitH);
  std::vector<std::uint8_t> dst(kThumbW * kThumbH);
  for (auto _ : state) {
    zol::zol_resize_nearst_avx<unsigned char, unsigned char>(src.data(), kPortraitW, kPortraitH, 1, dst.data(), kThumbW,
                                                              kThumbH, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  // One byte read and one written per thumbnail pixel: 5,376 * 2 = 10,752 bytes.
  set_rate(state, std::size_t{kThumbW} * kThumbH * 2);
}

void BM_MaskThumbnail_opencv(benchmark::State& state) {
  auto bytes = noise(std::size_t{kPortraitW} * kPortraitH);
  cv::Mat src(kPortraitH, kPortraitW, CV_8UC1, bytes.data());
  cv::Mat dst(kThumbH, kThumbW, CV_8UC1);
  for (auto _ : state) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(dst.data);
  }
  set_rate(state, std::size_t{kThumbW} * kThumbH * 2);
}

// --- Model tensor: BGR frame to planar floats ------------------------------

constexpr int kTensorW = 224, kTensorH = 384;

void BM_BgrToTensor_zol(benchmark::State& state) {
  auto src = noise(std::size_t{kPortraitW} * kPortraitH * 3);
  // Three planes of 224x384 floats, 258,048 values.
  std::vector<float> dst(std::size_t{3} * kTensorW * kTensorH);
  for (auto _ : state) {
    zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>(src.data(), kPortraitW, kPortraitH, 3, dst.data(),
                                                                   kTensorW, kTensorH, 3, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  // Each tensor pixel reads 3 bytes and writes 3 floats of 4 bytes: 86,016 * 15 = 1,290,240 bytes.
  set_rate(state, std::size_t{kTensorW} * kTensorH * (3 + 12));
}

// Nearest resize, split into planes (R, G, B order), then conversion of each
// plane into its part of one planar float buffer.
void BM_BgrToTensor_opencv(benchmark::State& state) {
  auto bytes = noise(std::size_t{kPortraitW} * kPortraitH * 3);
  cv::Mat src(kPortraitH, kPortraitW, CV_8UC3, bytes.data());
  cv::Mat small(kTensorH, kTensorW, CV_8UC3);
  std::vector<cv::Mat> planes = {cv::Mat(kTensorH, kTensorW, CV_8UC1), cv::Mat(kTensorH, kTensorW, CV_8UC1),
                                 cv::Mat(kTensorH, kTensorW, CV_8UC1)};
  std::vector<float> tensor(std::size_t{3} * kTensorW * kTensorH);
  cv::Mat out[3];
  // Each out Mat views a third of tensor, starting at p * 86,016 floats, so convertTo writes
  // straight into the planar buffer.
  for (int p = 0; p < 3; ++p) out[p] = cv::Mat(kTensorH, kTensorW, CV_32FC1, tensor.data() + p * kTensorW * kTensorH);
  for (auto _ : state) {
    cv::resize(src, small, small.size(), 0, 0, cv::INTER_NEAREST);
    cv::split(small, planes);
    // split yields planes in the frame's byte order. Taking them from index 2 down puts the third
    // byte's plane first, so a BGR frame fills out[0..2] with R, G and B.
    for (int p = 0; p < 3; ++p) planes[2 - p].convertTo(out[p], CV_32F);
    benchmark::DoNotOptimize(tensor.data());
  }
  set_rate(state, std::size_t{kTensorW} * kTensorH * (3 + 12));
}

// --- Mask scaled up to the portrait frame ----------------------------------

void BM_BilinearUp_zol(benchmark::State& state) {
  auto src = noise(std::size_t{kTensorW} * kTensorH);
  std::vector<std::uint8_t> dst(std::size_t{kPortraitW} * kPortraitH);
  for (auto _ : state) {
    zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(src.data(), kTensorW, kTensorH, 1,
                                                                           dst.data(), kPortraitW, kPortraitH, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  // 86,016 bytes read plus 921,600 written.
  set_rate(state, src.size() + dst.size());
}

void BM_BilinearUp_opencv(benchmark::State& state) {
  auto bytes = noise(std::size_t{kTensorW} * kTensorH);
  cv::Mat src(kTensorH, kTensorW, CV_8UC1, bytes.data());
  cv::Mat dst(kPortraitH, kPortraitW, CV_8UC1);
  for (auto _ : state) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
  }
  set_rate(state, bytes.size() + dst.total());
}

// --- NV21 camera frame to planar RGB ---------------------------------------

void BM_Nv21ToPlanar_zol(benchmark::State& state) {
  // NV21 is a full-size Y plane followed by interleaved chroma at a quarter of the size:
  // 1280*720*3/2 = 1,382,400 bytes.
  auto src = noise(std::size_t{kFrameW} * kFrameH * 3 / 2);
  std::vector<std::uint8_t> dst(std::size_t{kFrameW} * kFrameH * 3);
  for (auto _ : state) {
    // The output is planar: three 921,600-byte planes one after another in dst.
    CvtColorYUV420spToRGBPlanar(src.data(), dst.data(), kFrameW, kFrameH);
    benchmark::DoNotOptimize(dst.data());
  }
  set_rate(state, src.size() + dst.size());
}

void BM_Nv21ToPlanar_opencv(benchmark::State& state) {
  auto bytes = noise(std::size_t{kFrameW} * kFrameH * 3 / 2);
  // OpenCV takes the whole NV21 buffer as one single-channel Mat of 1,080 rows (720*3/2), the
  // layout cvtColor expects for YUV 4:2:0 semi-planar input.
  cv::Mat src(kFrameH * 3 / 2, kFrameW, CV_8UC1, bytes.data());
  cv::Mat rgb(kFrameH, kFrameW, CV_8UC3);
  std::vector<std::uint8_t> dst(std::size_t{kFrameW} * kFrameH * 3);
  std::vector<cv::Mat> planes;
  // Each plane Mat wraps a third of dst, so split writes the planar result directly into dst.
  for (int p = 0; p < 3; ++p) planes.emplace_back(kFrameH, kFrameW, CV_8UC1, dst.data() + p * kFrameW * kFrameH);
  for (auto _ : state) {
    cv::cvtColor(src, rgb, cv::COLOR_YUV2RGB_NV21);
    // OpenCV needs two passes here, first to interleaved RGB and then to planes, where the zol
    // side makes one call.
    cv::split(rgb, planes);
    benchmark::DoNotOptimize(dst.data());
  }
  set_rate(state, bytes.size() + dst.size());
}

// --- Tone table over the portrait mask -------------------------------------

void BM_ToneTable_zol(benchmark::State& state) {
  // The table comes from seed 3, so its bytes are drawn separately from the data, which uses the
  // default seed 7.
  const auto table = noise(256, 3);
  auto data = noise(std::size_t{kPortraitW} * kPortraitH);
  for (auto _ : state) {
    // Applied in place, so each iteration maps the previous iteration's result through the table
    // again.
    zol::apply_lut(table.data(), data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  set_rate(state, 2 * data.size());
}

void BM_ToneTable_opencv(benchmark::State& state) {
  auto table_bytes = noise(256, 3);
  cv::Mat table(1, 256, CV_8UC1, table_bytes.data());
  auto bytes = noise(std::size_t{kPortraitW} * kPortraitH);
  cv::Mat data(kPortraitH, kPortraitW, CV_8UC1, bytes.data());
  for (auto _ : state) {
    // Source and destination are the same Mat, in place like the zol side. The table is the 1x256
    // single-channel Mat that LUT takes for 8-bit input.
    cv::LUT(data, table, data);
    benchmark::DoNotOptimize(data.data);
  }
  set_rate(state, 2 * bytes.size());
}

}  // namespace

BENCHMARK(BM_Rotate90_zol);
BENCHMARK(BM_Rotate90_opencv);
BENCHMARK(BM_GreyThumbnail_zol);
BENCHMARK(BM_GreyThumbnail_opencv);
BENCHMARK(BM_MaskThumbnail_zol);
BENCHMARK(BM_MaskThumbnail_opencv);
BENCHMARK(BM_BgrToTensor_zol);
BENCHMARK(BM_BgrToTensor_opencv);
BENCHMARK(BM_BilinearUp_zol);
BENCHMARK(BM_BilinearUp_opencv);
BENCHMARK(BM_Nv21ToPlanar_zol);
BENCHMARK(BM_Nv21ToPlanar_opencv);
BENCHMARK(BM_ToneTable_zol);
BENCHMARK(BM_ToneTable_opencv);
