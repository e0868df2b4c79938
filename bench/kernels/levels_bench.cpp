// Every kernel at every instruction-set level this CPU has, side by side in
// one run: BM_<Kernel>/<level> with the level's name as the label, so that
// a variant can be compared with the scalar code and with its neighbours
// without rerunning under ZOL_CPU_LEVEL. Shapes are the engine's. The
// entry points run capped at the level (cpu::set_level_cap); the
// BM_Entry* ones call a family's table entry for the level (ops_for).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/kernels/inputs.h"
#include "filter/one_euro_filter.h"
#include "kernels/convert.h"
#include "kernels/cpu_features.h"
#include "kernels/lut.h"
#include "kernels/yuv.h"
#include "zol/kernels.h"

namespace {

using kernels_bench::noise;
using kernels_bench::silhouette;

// Runs `body` once per iteration with the kernels capped at the level in
// the benchmark's argument; levels the CPU lacks are skipped.
template <typename Body>
void at_level(benchmark::State& state, std::size_t bytes, Body body) {
  // The benchmark's one argument is the level as an integer, as levels() registers it; the check
  // below relies on Level being ordered.
  const auto level = static_cast<zol::cpu::Level>(state.range(0));
  // levels() registers only levels up to best_level(), so this branch is reached only when some
  // other argument is passed.
  if (level > zol::cpu::best_level()) {
    state.SkipWithError("level not available on this CPU");
    return;
  }
  // The cap is set before the first call, so the entry points dispatch at this level, and the
  // previous cap is kept. On the skip path above the cap is never touched.
  const zol::cpu::Level previous = zol::cpu::set_level_cap(level);
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  // Restores the earlier cap so that benchmarks run later are not left capped at this level.
  zol::cpu::set_level_cap(previous);
  state.SetLabel(zol::cpu::level_name(level));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

constexpr int kFrameW = 1280, kFrameH = 720;
constexpr int kPortraitW = 720, kPortraitH = 1280;
constexpr int kTensorW = 224, kTensorH = 384;
constexpr int kThumbW = 56, kThumbH = 96;

void BM_Blur224x384K3(benchmark::State& state) {
  auto image = noise(std::size_t{kTensorW} * kTensorH);
  at_level(state, image.size(), [&] {
    // An in-place byte blur of the tensor-sized image, with a 3-tap kernel and sigma 1.
    zol_image_gaussian_blur_raw_data(image.data(), kTensorW, kTensorH, kTensorW, 1, image.data(), kTensorW, kTensorH,
                                     kTensorW, 1, 0, 3, 1.0f);
  });
}

void BM_Blur720x1280K5(benchmark::State& state) {
  auto image = noise(std::size_t{kPortraitW} * kPortraitH);
  at_level(state, image.size(), [&] {
    zol_image_gaussian_blur_raw_data(image.data(), kPortraitW, kPortraitH, kPortraitW, 1, image.data(), kPortraitW,
                                     kPortraitH, kPortraitW, 1, 0, 5, 2.0f);
  });
}

void BM_BlurF32224x384K5(benchmark::State& state) {
  std::vector<float> image(std::size_t{kTensorW} * kTensorH);
  const auto bytes = noise(image.size());
  // Bytes are scaled into 0..1; 255, for example, becomes 1.0f.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = bytes[i] / 255.0f;
  // The blur entry point takes unsigned char*, so the float buffer is passed as raw bytes and the
  // stride is given in bytes.
  unsigned char* data = reinterpret_cast<unsigned char*>(image.data());
  // 224 floats of 4 bytes each give an 896-byte row stride.
  const int step = kTensorW * 4;
  at_level(state, image.size() * 4, [&] {
    // Passes 1 before ksize, where the byte blurs pass 0, together with the byte stride and float
    // data.
    zol_image_gaussian_blur_raw_data(data, kTensorW, kTensorH, step, 1, data, kTensorW, kTensorH, step, 1, 1, 5, 1.0f);
  });
}

void BM_Erode56x96S5(benchmark::State& state) {
  // dst starts as a copy of the mask, and src is only read, so every iteration sees the same
  // input.
  auto src = silhouette(kThumbW, kThumbH), dst = src;
  at_level(state, src.size(), [&] { myenrode(src.data(), dst.data(), kThumbW, kThumbH, 5); });
}

void BM_Dilate56x96S5(benchmark::State& state) {
  auto src = silhouette(kThumbW, kThumbH), dst = src;
  at_level(state, src.size(), [&] { mydilate(src.data(), dst.data(), kThumbW, kThumbH, 5); });
}

// The same dilation on a full portrait-size mask of 921,600 bytes.
void BM_Dilate720x1280S5(benchmark::State& state) {
  auto src = silhouette(kPortraitW, kPortraitH), dst = src;
  at_level(state, src.size(), [&] { mydilate(src.data(), dst.data(), kPortraitW, kPortraitH, 5); });
}

// Shared by the 90, 180 and 270 degree benchmarks. It turns the same frame on every iteration, so
// after the first call the frame is likely to be in cache.
void rotate(benchmark::State& state, int angle) {
  auto src = noise(std::size_t{kFrameW} * kFrameH * 3);
  std::vector<std::uint8_t> dst(src.size());
  int ow = 0, oh = 0;
  at_level(state, 2 * src.size(), [&] {
    zol::zol_rotate_rgbrgb<unsigned char>(src.data(), kFrameW, kFrameH, 3, angle, dst.data(), ow, oh);
  });
}

// The same turn of frames that come from memory, as a camera's do: each
// iteration takes the next of 16 frames (44 MB, more than the L3 cache).
void BM_Rotate90Cold(benchmark::State& state) {
  // 16 frames of 2,764,800 bytes come to 44,236,800 bytes.
  constexpr int kFrames = 16;
  const std::size_t bytes = std::size_t{kFrameW} * kFrameH * 3;
  std::vector<std::vector<std::uint8_t>> frames;
  // Seeds 100 to 115 make every frame different.
  for (int i = 0; i < kFrames; ++i) frames.push_back(noise(bytes, 100 + i));
  std::vector<std::uint8_t> dst(bytes);
  int ow = 0, oh = 0, k = 0;
  at_level(state, 2 * bytes, [&] {
    // k++ % kFrames walks the 16 frames in turn, one per iteration.
    zol::zol_rotate_rgbrgb<unsigned char>(frames[k++ % kFrames].data(), kFrameW, kFrameH, 3, 90, dst.data(), ow, oh);
  });
}

void BM_Rotate90(benchmark::State& state) { rotate(state, 90); }
void BM_Rotate270(benchmark::State& state) { rotate(state, 270); }
void BM_Rotate180(benchmark::State& state) { rotate(state, 180); }

void BM_GreyThumbnail(benchmark::State& state) {
  auto src = noise(std::size_t{kPortraitW} * kPortraitH * 3);
  std::vector<std::uint8_t> dst(kThumbW * kThumbH);
  // Same count as in geometry_bench: 5,376 thumbnail pixels at 3 bytes read and 1 written each.
  at_level(state, dst.size() * 4, [&] {
    zol::zol_resize_nearst_gray_avx<unsigned char, unsigned char>(src.data(), kPortraitW, kPortraitH, 3, dst.data(),
                                                                   kThumbW, kThumbH, 1);
  });
}

// A 720 x 1280 frame of three bytes a pixel to the 224 x 384 planar tensor.
template <zol::ZOL_RET (*ToTensor)(unsigned char*, int, int, int, float*, int, int, int, int)>
void to_tensor(benchmark::State& state) {
  // The function arguments are source, width, height and channels, then destination, width, height
  // and channels; the final int is passed 0.
  auto src = noise(std::size_t{kPortraitW} * kPortraitH * 3);
  std::vector<float> dst(std::size_t{3} * kTensorW * kTensorH);
  // 86,016 tensor pixels times 15 bytes: 3 read and 12 written each.
  at_level(state, std::size_t{kTensorW} * kTensorH * 15,
           [&] { ToTensor(src.data(), kPortraitW, kPortraitH, 3, dst.data(), kTensorW, kTensorH, 3, 0); });
}

void BM_BgrToTensor(benchmark::State& state) {
  to_tensor<zol::zol_resize_nearst_bgrbgr2rrggbb_c3<unsigned char, float>>(state);
}
void BM_PlanarToTensor(benchmark::State& state) {
  // Same harness and the same 720x1280x3 input buffer, so this variant and the one above differ
  // only in the function called.
  to_tensor<zol::zol_resize_nearst_rrggbb2rrggbb_c3<unsigned char, float>>(state);
}

void BM_BilinearUp(benchmark::State& state) {
  auto src = noise(std::size_t{kTensorW} * kTensorH);
  std::vector<std::uint8_t> dst(std::size_t{kPortraitW} * kPortraitH);
  at_level(state, src.size() + dst.size(), [&] {
    zol::zol_resize_bilinear_1channel_0_255<unsigned char, unsigned char>(src.data(), kTensorW, kTensorH, 1,
                                                                           dst.data(), kPortraitW, kPortraitH, 1);
  });
}

void BM_Nv21ToPlanar(benchmark::State& state) {
  auto src = noise(std::size_t{kFrameW} * kFrameH * 3 / 2);
  std::vector<std::uint8_t> dst(std::size_t{kFrameW} * kFrameH * 3);
  // Counts the 1,382,400-byte NV21 frame read plus the 2,764,800 planar bytes written.
  at_level(state, src.size() + dst.size(), [&] { CvtColorYUV420spToRGBPlanar(src.data(), dst.data(), kFrameW, kFrameH); });
}

void BM_ToneTable(benchmark::State& state) {
  const auto table = noise(256, 3);
  auto data = noise(std::size_t{kPortraitW} * kPortraitH);
  // The table is applied in place with the same seeds as in geometry_bench, so the two files
  // measure comparable runs.
  at_level(state, 2 * data.size(), [&] { zol::apply_lut(table.data(), data.data(), static_cast<int>(data.size())); });
}

void BM_BytesToFloats(benchmark::State& state) {
  auto src = noise(std::size_t{kTensorW} * kTensorH * 3);
  std::vector<float> dst(src.size());
  // One byte read and one float written per element: 258,048 * 5 = 1,290,240 bytes. The scale
  // 1/255 maps 255 to 1.0.
  at_level(state, src.size() * 5,
           [&] { zol::uint8_to_float32(src.data(), dst.data(), static_cast<int>(src.size()), 1.0f / 255.0f); });
}

void BM_FloatsToBytes(benchmark::State& state) {
  const auto bytes = noise(std::size_t{kTensorW} * kTensorH * 3);
  std::vector<float> src(bytes.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = bytes[i] / 255.0f;
  std::vector<std::uint8_t> dst(src.size());
  // A 4-byte float read and a 1-byte write per element; the scale 255 maps 1.0 back to 255.
  at_level(state, src.size() * 5,
           [&] { zol::float32_to_uint8(src.data(), dst.data(), static_cast<int>(src.size()), 255.0f); });
}

// The engine's mask smoothing: one step of the one-euro filter on bytes.
void BM_OneEuroBytes(benchmark::State& state) {
  // One filter slot per tensor pixel, 86,016 in all.
  const int n = kTensorW * kTensorH;
  OneEuroFilter filter(n, 30.0f, 1.0f, 0.05f, 1.0f);
  // Two frames of noise laid end to end, so that the filter sees alternating inputs.
  auto frames = noise(std::size_t{2} * n);
  std::vector<std::uint8_t> bytes(n);
  std::vector<float> x(n);
  int frame = 0;
  // Five bytes a pixel: one byte in and one 4-byte float.
  at_level(state, std::size_t{n} * 5, [&] {
    // frame & 1 picks the first or second half of frames, so successive steps alternate between
    // two different inputs. The copy into bytes is inside the timed body.
    std::copy(frames.begin() + (frame & 1) * n, frames.begin() + (frame & 1) * n + n, bytes.begin());
    ++frame;
    // x is a float buffer of n values, passed alongside the bytes.
    zol::filter::filter_bytes(filter, bytes.data(), x.data());
  });
}

// Single table entries, fetched for the level with ops_for: the row or
// array function alone, without the entry point's checks and set-up.
template <typename Body>
void entry_at_level(benchmark::State& state, std::size_t bytes, Body body) {
  const auto level = static_cast<zol::cpu::Level>(state.range(0));
  if (level > zol::cpu::best_level()) {
    state.SkipWithError("level not available on this CPU");
    return;
  }
  // Unlike at_level, no cap is set here; the level goes straight to body, which fetches the entry
  // itself.
  for (auto _ : state) {
    body(level);
    benchmark::ClobberMemory();
  }
  state.SetLabel(zol::cpu::level_name(level));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_EntryLutApply(benchmark::State& state) {
  const auto table = noise(256, 3);
  auto data = noise(std::size_t{kPortraitW} * kPortraitH);
  entry_at_level(state, 2 * data.size(), [&](zol::cpu::Level level) {
    // ops_for runs inside the timed body, so the table lookup is timed along with the apply.
    zol::lut::ops_for(level).apply(table.data(), data.data(), static_cast<int>(data.size()));
  });
}

void BM_EntryConvertToBytes(benchmark::State& state) {
  const auto bytes = noise(std::size_t{kTensorW} * kTensorH);
  std::vector<float> src(bytes.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = bytes[i] / 255.0f;
  std::vector<std::uint8_t> dst(src.size());
  entry_at_level(state, src.size() * 5, [&](zol::cpu::Level level) {
    zol::convert::ops_for(level).to_bytes(src.data(), dst.data(), static_cast<int>(src.size()), 255.0f);
  });
}

// One pair of NV21 rows of a 1280-pixel frame.
void BM_EntryYuvRows(benchmark::State& state) {
  // Three 1280-byte input rows: two Y rows and one interleaved chroma row shared by both.
  const auto src = noise(std::size_t{kFrameW} * 3);
  // Six 1280-byte output rows: three planes for each of the two input rows.
  std::vector<std::uint8_t> dst(std::size_t{kFrameW} * 6);
  std::uint8_t* out = dst.data();
  // The fields are the first Y row, the second Y row and the chroma row, then the three output
  // rows of the first line and the three of the second, laid out 1,280 bytes apart in dst.
  const zol::yuv::RowPair rows{src.data(),
                               src.data() + kFrameW,
                               src.data() + 2 * kFrameW,
                               {out, out + kFrameW, out + 2 * kFrameW},
                               {out + 3 * kFrameW, out + 4 * kFrameW, out + 5 * kFrameW}};
  // Nine bytes a column: 3 * 1280 read plus 6 * 1280 written gives 11,520 bytes.
  entry_at_level(state, std::size_t{kFrameW} * 9, [&](zol::cpu::Level level) { zol::yuv::ops_for(level).rows(rows, kFrameW); });
}

void levels(benchmark::internal::Benchmark* b) {
  // Registers one run for each level from 0 to best_level() inclusive, so the set of runs depends
  // on the machine doing the registration.
  for (int level = 0; level <= zol::cpu::best_level(); ++level) b->Arg(level);
}

}  // namespace

BENCHMARK(BM_Blur224x384K3)->Apply(levels);
BENCHMARK(BM_Blur720x1280K5)->Apply(levels);
BENCHMARK(BM_BlurF32224x384K5)->Apply(levels);
BENCHMARK(BM_Erode56x96S5)->Apply(levels);
BENCHMARK(BM_Dilate56x96S5)->Apply(levels);
BENCHMARK(BM_Dilate720x1280S5)->Apply(levels);
BENCHMARK(BM_Rotate90)->Apply(levels);
BENCHMARK(BM_Rotate90Cold)->Apply(levels);
BENCHMARK(BM_Rotate270)->Apply(levels);
BENCHMARK(BM_Rotate180)->Apply(levels);
BENCHMARK(BM_GreyThumbnail)->Apply(levels);
BENCHMARK(BM_BgrToTensor)->Apply(levels);
BENCHMARK(BM_PlanarToTensor)->Apply(levels);
BENCHMARK(BM_BilinearUp)->Apply(levels);
BENCHMARK(BM_Nv21ToPlanar)->Apply(levels);
BENCHMARK(BM_ToneTable)->Apply(levels);
BENCHMARK(BM_BytesToFloats)->Apply(levels);
BENCHMARK(BM_FloatsToBytes)->Apply(levels);
BENCHMARK(BM_OneEuroBytes)->Apply(levels);
BENCHMARK(BM_EntryLutApply)->Apply(levels);
BENCHMARK(BM_EntryConvertToBytes)->Apply(levels);
BENCHMARK(BM_EntryYuvRows)->Apply(levels);
