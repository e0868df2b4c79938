#ifndef ZOL_TESTS_ENGINE_TEST_SUPPORT_H
#define ZOL_TESTS_ENGINE_TEST_SUPPORT_H

// Shared pieces of the engine tests: a fake wall clock, a temporary model
// bundle holding the deterministic test network, frames, and the pipeline
// written out step by step as the reference the engine must match.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/models.h"
#include "filter/one_euro_filter.h"
#include "platform/clock.h"
#include "zol/engine.h"
#include "zol/kernels.h"

namespace engine_test {

// The wall clock as the engine sees it, in microseconds; tests move it.
inline std::int64_t& fake_now_us() {
  static std::int64_t now = 5000000000LL;  // 5000 s
  return now;
}

inline int fake_time_of_day(struct timeval* tv) {
  tv->tv_sec = static_cast<time_t>(fake_now_us() / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(fake_now_us() % 1000000);
  return 0;
}

class FakeClock {
 public:
  FakeClock() { previous_ = zol::platform::set_time_of_day_function(fake_time_of_day); }
  ~FakeClock() { zol::platform::set_time_of_day_function(previous_); }
  void advance_ms(double ms) { fake_now_us() += static_cast<std::int64_t>(std::llround(ms * 1000.0)); }
  double now_ms() const { return zol::platform::wall_clock_ms(); }

 private:
  zol::platform::TimeOfDayFunction previous_;
};

// Points ZOL_MODEL_DIR at a folder for the lifetime of the object.
class ModelDirectory {
 public:
  explicit ModelDirectory(const std::string& dir);
  ~ModelDirectory();

 private:
  bool had_previous_ = false;
  std::string previous_;
};

// A bundle whose bokeh and bokeh_small hold the test network
// p = sigmoid(a R + b G + c B + d) per pixel, with R, G, B the raw tensor
// values. Made once per process.
const std::string& synthetic_bundle();

struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned char> bytes;  // B, G, R per pixel
};

inline Frame random_frame(int width, int height, std::mt19937& rng) {
  Frame f{width, height, std::vector<unsigned char>(static_cast<size_t>(3) * width * height)};
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : f.bytes) b = static_cast<unsigned char>(byte(rng));
  return f;
}

// The test's own tone table, from its rule.
inline unsigned char tone(unsigned char v) {
  return static_cast<unsigned char>(std::floor(255.0 / (1.0 + std::exp(-25.0 * (v / 255.0 - 0.6)))));
}

// The frame pipeline written out step by step, for the frames that run the
// network. It keeps its own filter and edge band.
class ReferencePipeline {
 public:
  explicit ReferencePipeline(int model_type);

  struct Result {
    std::vector<float> tensor;
    int content_width = 0, content_height = 0;
    bool landscape = false;
    std::vector<unsigned char> mask;
    std::vector<unsigned char> edge_band;
    int width = 0, height = 0;  // after rotation
  };
  Result run(const Frame& frame, int rotation, bool size_changed);

  int input_width, input_height, thumb_width, thumb_height;

 private:
  int model_type_;
  std::shared_ptr<bokeh> large_;
  std::shared_ptr<bokeh_small> small_;
  std::shared_ptr<zol::ml::MLMultiArray> tensor_;
  std::unique_ptr<OneEuroFilter> filter_;
  int content_width_ = 0, content_height_ = 0;
};

}  // namespace engine_test

#endif
