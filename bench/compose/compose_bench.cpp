// The compositor at 1280x720 next to the straightforward composite: OpenCV's
// Gaussian blur of the whole frame (the same standard deviation), then the
// same per-pixel blend. One thread each. BM_*_paired runs both alternately
// in one loop and reports each one's thread CPU time and their ratio, which
// holds up on a busy machine better than two separate runs.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "kernels/cpu_features.h"
#include "zol/compose.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kRow = kWidth * 3;
constexpr float kStrength = 0.5f;
// The compositor's blur at strength s: radius 5 % of the shorter side times
// s, standard deviation half of that.
constexpr double kSigma = 0.025 * kStrength * kHeight;

// A frame with detail everywhere and a person-shaped mask: an upright
// ellipse with a soft edge, 0 around it and up to 254 inside (the entry
// functions' range).
struct Scene {
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> background;
  std::vector<std::uint8_t> mask;
  Scene() : frame(static_cast<std::size_t>(kRow) * kHeight), background(frame.size()), mask(kWidth * kHeight) {
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* p = &frame[static_cast<std::size_t>(y) * kRow + x * 3];
        p[0] = static_cast<std::uint8_t>((x * 3 + y) & 0xff);
        p[1] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) ? 200 : 50);
        p[2] = static_cast<std::uint8_t>(rng() & 0xff);
        const double dx = (x - kWidth * 0.5) / (kWidth * 0.2);
        const double dy = (y - kHeight * 0.65) / (kHeight * 0.5);
        const double d = (std::sqrt(dx * dx + dy * dy) - 1.0) * kWidth * 0.2;  // ~pixels from the outline
        const double a = std::min(1.0, std::max(0.0, -d / 12.0));
        mask[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(std::lround(a * 254.0));
      }
    }
    for (std::size_t i = 0; i < background.size(); ++i) background[i] = static_cast<std::uint8_t>(i * 13 >> 4);
  }
};

// CPU time of the calling thread, in milliseconds: what a step costs,
// without the time other processes held the core.
double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

const Scene& scene() {
  static const Scene s;
  return s;
}

// The straightforward composite, written as plainly as the library's blend.
class OpenCVComposite {
 public:
  OpenCVComposite() : out_(kHeight, kWidth, CV_8UC3) { cv::setNumThreads(1); }
  void run(const Scene& s) {
    const cv::Mat frame(kHeight, kWidth, CV_8UC3, const_cast<std::uint8_t*>(s.frame.data()));
    cv::GaussianBlur(frame, blurred_, cv::Size(0, 0), kSigma, kSigma, cv::BORDER_REFLECT_101);
    for (int y = 0; y < kHeight; ++y) {
      const std::uint8_t* f = frame.ptr<std::uint8_t>(y);
      const std::uint8_t* b = blurred_.ptr<std::uint8_t>(y);
      const std::uint8_t* m = s.mask.data() + static_cast<std::size_t>(y) * kWidth;
      std::uint8_t* o = out_.ptr<std::uint8_t>(y);
      for (int x = 0; x < kWidth; ++x) {
        const int a = m[x];
        for (int c = 0; c < 3; ++c) {
          const int e = x * 3 + c;
          o[e] = static_cast<std::uint8_t>((f[e] * a + b[e] * (255 - a) + 127) / 255);
        }
      }
    }
    benchmark::DoNotOptimize(out_.data);
  }

 private:
  cv::Mat blurred_;
  cv::Mat out_;
};

class ZolComposite {
 public:
  ZolComposite() : compositor_(zol_compositor_create()), out_(static_cast<std::size_t>(kRow) * kHeight) {}
  ~ZolComposite() { zol_compositor_destroy(compositor_); }
  bool blur(const Scene& s) {
    const int status = zol_compose_blur(compositor_, s.frame.data(), kWidth, kHeight, 3, kRow, s.mask.data(), kWidth,
                                        kStrength, out_.data(), kRow);
    benchmark::DoNotOptimize(out_.data());
    return status == ZOL_COMPOSE_OK;
  }
  bool replace(const Scene& s) {
    const int status = zol_compose_replace(compositor_, s.frame.data(), kWidth, kHeight, 3, kRow, s.mask.data(),
                                           kWidth, s.background.data(), kRow, out_.data(), kRow);
    benchmark::DoNotOptimize(out_.data());
    return status == ZOL_COMPOSE_OK;
  }
  std::uint8_t* out() { return out_.data(); }

 private:
  void* compositor_;
  std::vector<std::uint8_t> out_;
};

void label_level(benchmark::State& state) { state.SetLabel(zol::cpu::level_name(zol::cpu::active_level())); }

void BM_ComposeBlur720p_zol(benchmark::State& state) {
  ZolComposite zol;
  if (!zol.blur(scene())) state.SkipWithError("zol_compose_blur failed");
  for (auto _ : state) zol.blur(scene());
  label_level(state);
}

void BM_ComposeBlur720p_opencv(benchmark::State& state) {
  OpenCVComposite cv;
  for (auto _ : state) cv.run(scene());
}

// Both alternately; counters in milliseconds and the ratio zol / OpenCV.
void BM_ComposeBlur720p_paired(benchmark::State& state) {
  ZolComposite zol;
  OpenCVComposite cv;
  if (!zol.blur(scene())) state.SkipWithError("zol_compose_blur failed");
  double zol_ms = 0;
  double cv_ms = 0;
  for (auto _ : state) {
    const double t0 = thread_ms();
    zol.blur(scene());
    const double t1 = thread_ms();
    cv.run(scene());
    const double t2 = thread_ms();
    zol_ms += t1 - t0;
    cv_ms += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["zol_ms"] = zol_ms / n;
  state.counters["opencv_ms"] = cv_ms / n;
  state.counters["ratio"] = zol_ms / cv_ms;
  label_level(state);
}

// Single frames, as a live host sees them: p50, p99 and the worst frame,
// wall-clock and thread CPU time, over the frames the run took.
void BM_ComposeBlur720pFrames(benchmark::State& state) {
  ZolComposite zol;
  if (!zol.blur(scene())) state.SkipWithError("zol_compose_blur failed");
  std::vector<double> wall;
  std::vector<double> cpu;
  for (auto _ : state) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = thread_ms();
    zol.blur(scene());
    cpu.push_back(thread_ms() - c0);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
  }
  auto at = [](std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  state.counters["wall_p50_ms"] = at(wall, 0.5);
  state.counters["wall_p99_ms"] = at(wall, 0.99);
  state.counters["wall_worst_ms"] = wall.back();
  state.counters["cpu_p50_ms"] = at(cpu, 0.5);
  state.counters["cpu_p99_ms"] = at(cpu, 0.99);
  state.counters["cpu_worst_ms"] = cpu.back();
  label_level(state);
}

// The compositor at each instruction-set level the CPU has.
void BM_ComposeBlur720pLevel(benchmark::State& state) {
  const auto level = static_cast<zol::cpu::Level>(state.range(0));
  if (level > zol::cpu::best_level()) {
    state.SkipWithError("level not available on this CPU");
    return;
  }
  const zol::cpu::Level previous = zol::cpu::set_level_cap(level);
  ZolComposite zol;
  zol.blur(scene());
  for (auto _ : state) zol.blur(scene());
  state.SetLabel(zol::cpu::level_name(level));
  zol::cpu::set_level_cap(previous);
}

void BM_ComposeReplace720p_zol(benchmark::State& state) {
  ZolComposite zol;
  if (!zol.replace(scene())) state.SkipWithError("zol_compose_replace failed");
  for (auto _ : state) zol.replace(scene());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRow * kHeight);
  label_level(state);
}

// The floor for the replacement: one copy of the frame.
void BM_ComposeReplace720p_memcpy(benchmark::State& state) {
  ZolComposite zol;
  for (auto _ : state) {
    std::memcpy(zol.out(), scene().frame.data(), scene().frame.size());
    benchmark::DoNotOptimize(zol.out());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRow * kHeight);
}

// Both alternately; the ratio replace / memcpy.
void BM_ComposeReplace720p_paired(benchmark::State& state) {
  ZolComposite zol;
  std::vector<std::uint8_t> copy(scene().frame.size());
  if (!zol.replace(scene())) state.SkipWithError("zol_compose_replace failed");
  double zol_ms = 0;
  double copy_ms = 0;
  for (auto _ : state) {
    const double t0 = thread_ms();
    zol.replace(scene());
    const double t1 = thread_ms();
    std::memcpy(copy.data(), scene().frame.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    const double t2 = thread_ms();
    zol_ms += t1 - t0;
    copy_ms += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["zol_ms"] = zol_ms / n;
  state.counters["memcpy_ms"] = copy_ms / n;
  state.counters["ratio"] = zol_ms / copy_ms;
  label_level(state);
}

}  // namespace

BENCHMARK(BM_ComposeBlur720p_zol)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ComposeBlur720p_opencv)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ComposeBlur720p_paired)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ComposeBlur720pFrames)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_ComposeBlur720pLevel)->DenseRange(zol::cpu::kScalar, zol::cpu::kTopLevel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeReplace720p_zol)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ComposeReplace720p_memcpy)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ComposeReplace720p_paired)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
