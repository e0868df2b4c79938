#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/models.h"
#include "engine/sigmoid_map.h"
#include "platform/clock.h"
#include "zol/engine.h"
#include "engine_test_support.h"
#include "platform/log.h"

namespace {

// A fixed wall clock: 1000 s and 250 us.
int fixed_time(struct timeval* tv) {
  tv->tv_sec = 1000;
  tv->tv_usec = 250;
  return 0;
}

class FixedClock {
 public:
  FixedClock() { previous_ = zol::platform::set_time_of_day_function(fixed_time); }
  ~FixedClock() { zol::platform::set_time_of_day_function(previous_); }

 private:
  zol::platform::TimeOfDayFunction previous_;
};

TEST(EngineState, ConstructedEngineHoldsNothing) {
  VovadIvoro e;
  EXPECT_FALSE(e.large_model);
  EXPECT_FALSE(e.small_model);
  EXPECT_FALSE(e.input_tensor);
  EXPECT_EQ(e.work_rgb, nullptr);
  EXPECT_EQ(e.prob_map, nullptr);
  EXPECT_EQ(e.prob_float, nullptr);
  EXPECT_EQ(e.frame_mask, nullptr);
  EXPECT_EQ(e.euro_filter, nullptr);
  EXPECT_EQ(e.thumb_prev, nullptr);
  EXPECT_EQ(e.edge_band, nullptr);
  EXPECT_EQ(e.frame_capacity, 0);
  EXPECT_EQ(e.last_width, 0);
  EXPECT_EQ(e.last_height, 0);
  EXPECT_EQ(e.last_rotation, 0);
  EXPECT_FALSE(e.size_changed);
  EXPECT_TRUE(e.first_frame);
  EXPECT_TRUE(e.run_network);
}

struct ModeCase {
  int mode;
  int input_width, input_height, thumb_width, thumb_height, motion_low, motion_high;
};

TEST(EngineState, CreateFixesPerModelParameters) {
  FixedClock clock;
  for (const ModeCase& c : {ModeCase{0, 224, 384, 56, 96, 50, 180}, ModeCase{1, 192, 320, 48, 80, 35, 126}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    VovadIvoro e;
    ASSERT_EQ(e.Create(c.mode), 1);
    EXPECT_EQ(e.model_type, c.mode);
    EXPECT_EQ(static_cast<bool>(e.large_model), c.mode == 0);
    EXPECT_EQ(static_cast<bool>(e.small_model), c.mode == 1);
    EXPECT_EQ(e.input_width, c.input_width);
    EXPECT_EQ(e.input_height, c.input_height);
    EXPECT_EQ(e.input_channels, 3);
    EXPECT_EQ(e.output_width, c.input_width);
    EXPECT_EQ(e.output_height, c.input_height);
    EXPECT_EQ(e.class_count, 2);
    EXPECT_EQ(e.thumb_width, c.thumb_width);
    EXPECT_EQ(e.thumb_height, c.thumb_height);
    EXPECT_EQ(e.nominal_fps, 20.0f);
    EXPECT_EQ(e.min_rate, 9.0f);
    EXPECT_EQ(e.max_rate, 15.0f);
    EXPECT_EQ(e.motion_low, c.motion_low);
    EXPECT_EQ(e.motion_high, c.motion_high);
    EXPECT_EQ(e.skipped_frames, 0);
    EXPECT_EQ(e.last_run_ms, 1000.0 * 1000.0 + 250 * 0.001);
    EXPECT_TRUE(e.first_frame);
    ASSERT_TRUE(e.input_tensor);
    EXPECT_EQ(e.input_tensor->shape(), (std::vector<int>{3, c.input_height, c.input_width}));
    EXPECT_NE(e.prob_map, nullptr);
    EXPECT_EQ(e.work_rgb, nullptr);
    EXPECT_EQ(e.euro_filter, nullptr);

    // An engine that processed nothing has only prob_map to free.
    e.release();
    EXPECT_EQ(e.prob_map, nullptr);
    e.release();  // a second release finds nothing to free
    EXPECT_TRUE(e.input_tensor);  // the references stay until destruction
  }
}

TEST(EngineState, CreateRefusesUnknownModesAndMissingModels) {
  for (int mode : {-1, 2, 7}) {
    VovadIvoro e;
    EXPECT_EQ(e.Create(mode), 0) << mode;
    EXPECT_FALSE(e.input_tensor);
    EXPECT_EQ(e.prob_map, nullptr);
    EXPECT_EQ(e.input_channels, 0);
  }

  const char* previous = std::getenv("ZOL_MODEL_DIR");
  const std::string saved = previous ? previous : "";
  ASSERT_EQ(setenv("ZOL_MODEL_DIR", ZOL_TEST_OUTPUT_DIR "/no-models-here", 1), 0);
  for (int mode : {0, 1}) {
    VovadIvoro e;
    EXPECT_EQ(e.Create(mode), 0) << mode;
    EXPECT_FALSE(e.large_model);
    EXPECT_FALSE(e.small_model);
    EXPECT_EQ(e.prob_map, nullptr);
    // Process on an engine that was never set up writes nothing.
    std::vector<unsigned char> frame(3 * 8 * 6, 100), mask(8 * 6, 77);
    e.Process(frame.data(), 8, 6, 0, mask.data());
    EXPECT_EQ(mask, std::vector<unsigned char>(8 * 6, 77));
  }
  if (previous) {
    setenv("ZOL_MODEL_DIR", saved.c_str(), 1);
  } else {
    unsetenv("ZOL_MODEL_DIR");
  }
}

TEST(EngineState, ToneCurveFollowsItsRule) {
  for (int i = 0; i < 256; ++i) {
    const double v = std::floor(255.0 / (1.0 + std::exp(-25.0 * (i / 255.0 - 0.6))));
    EXPECT_EQ(SigmoidMap_0d6_25[i], static_cast<int>(v)) << i;
  }
  for (int i = 0; i <= 96; ++i) EXPECT_EQ(SigmoidMap_0d6_25[i], 0) << i;
  EXPECT_EQ(SigmoidMap_0d6_25[97], 1);
  EXPECT_EQ(SigmoidMap_0d6_25[128], 20);
  EXPECT_EQ(SigmoidMap_0d6_25[153], 127);
  EXPECT_EQ(SigmoidMap_0d6_25[154], 133);
  EXPECT_EQ(SigmoidMap_0d6_25[180], 238);
  EXPECT_EQ(SigmoidMap_0d6_25[209], 253);
  for (int i = 210; i <= 255; ++i) EXPECT_EQ(SigmoidMap_0d6_25[i], 254) << i;
}

// Frames the engine refuses leave the caller's mask and the engine as they
// were: rotations the rotate kernel would not fill work_rgb for, and frames
// whose byte count does not fit in an int.
TEST(EngineFrames, RefusedFramesTouchNothing) {
  engine_test::FakeClock clock;
  engine_test::ModelDirectory models(engine_test::synthetic_bundle());
  VovadIvoro e;
  ASSERT_EQ(e.Create(0), 1);
  std::mt19937 rng(7);
  const engine_test::Frame f = engine_test::random_frame(40, 30, rng);
  std::vector<unsigned char> mask(40 * 30, 0);
  clock.advance_ms(10);
  e.Process(const_cast<unsigned char*>(f.bytes.data()), 40, 30, 0, mask.data());
  const std::vector<unsigned char> first = mask;
  unsigned char* const work = e.work_rgb;

  const struct {
    int width, height, rotation;
  } refused[] = {{40, 30, 45}, {40, 30, -90}, {40, 30, 360}, {30000, 30000, 0}, {46341, 15447, 90},
                 {0, 30, 0},   {40, -1, 0}};
  for (const auto& r : refused) {
    std::vector<unsigned char> untouched(40 * 30, 0x5A);
    clock.advance_ms(500);
    // Only a small frame exists: a refused call must not read it.
    e.Process(const_cast<unsigned char*>(f.bytes.data()), r.width, r.height, r.rotation, untouched.data());
    EXPECT_EQ(untouched, std::vector<unsigned char>(40 * 30, 0x5A)) << r.width << "x" << r.height << " " << r.rotation;
    EXPECT_EQ(e.last_width, 40);
    EXPECT_EQ(e.last_height, 30);
    EXPECT_EQ(e.last_rotation, 0);
    EXPECT_EQ(e.work_rgb, work);
  }
  // 3 x 46341 x 15447 is the first byte count above INT_MAX for that width.
  e.Process(nullptr, 40, 30, 0, mask.data());
  e.Process(const_cast<unsigned char*>(f.bytes.data()), 40, 30, 0, nullptr);
}

// A second set-up, for the other model, starts from a clean engine: no
// buffer sized for the first model survives.
TEST(EngineFrames, SecondCreateStartsAfresh) {
  engine_test::FakeClock clock;
  engine_test::ModelDirectory models(engine_test::synthetic_bundle());
  std::mt19937 rng(13);
  const engine_test::Frame f = engine_test::random_frame(64, 48, rng);
  std::vector<unsigned char> mask(64 * 48);
  VovadIvoro e;
  ASSERT_EQ(e.Create(1), 1);
  e.Process(const_cast<unsigned char*>(f.bytes.data()), 64, 48, 0, mask.data());
  ASSERT_EQ(e.Create(0), 1);
  EXPECT_FALSE(e.small_model);
  EXPECT_TRUE(e.large_model);
  EXPECT_TRUE(e.first_frame);
  EXPECT_EQ(e.euro_filter, nullptr);
  EXPECT_EQ(e.work_rgb, nullptr);
  EXPECT_EQ(e.thumb_prev, nullptr);

  VovadIvoro fresh;
  ASSERT_EQ(fresh.Create(0), 1);
  std::vector<unsigned char> want(64 * 48);
  clock.advance_ms(10);
  fresh.Process(const_cast<unsigned char*>(f.bytes.data()), 64, 48, 0, want.data());
  e.Process(const_cast<unsigned char*>(f.bytes.data()), 64, 48, 0, mask.data());
  EXPECT_EQ(mask, want);
  // An unknown mode leaves the working engine as it was.
  EXPECT_EQ(e.Create(5), 0);
  EXPECT_TRUE(e.large_model);
  EXPECT_NE(e.prob_map, nullptr);
}

// Another pipeline may free frame_mask while work_rgb stays; the next frame
// of the same geometry must not hand back a mask it no longer has.
TEST(EngineFrames, MissingFrameMaskIsRebuiltByARun) {
  engine_test::FakeClock clock;
  engine_test::ModelDirectory models(engine_test::synthetic_bundle());
  std::mt19937 rng(11);
  const engine_test::Frame f = engine_test::random_frame(60, 80, rng);
  VovadIvoro a, b;
  ASSERT_EQ(a.Create(1), 1);
  ASSERT_EQ(b.Create(1), 1);
  std::vector<unsigned char> mask_a(60 * 80), mask_b(60 * 80);
  for (int k = 0; k < 2; ++k) {
    clock.advance_ms(500);  // both run
    a.Process(const_cast<unsigned char*>(f.bytes.data()), 60, 80, 0, mask_a.data());
    b.Process(const_cast<unsigned char*>(f.bytes.data()), 60, 80, 0, mask_b.data());
  }

  delete[] a.frame_mask;
  a.frame_mask = nullptr;
  // For b this frame reuses its mask (still scene, 1 ms later); a has none
  // to reuse and runs, which on the same input gives the same bytes.
  clock.advance_ms(1);
  std::fill(mask_a.begin(), mask_a.end(), 0);
  a.Process(const_cast<unsigned char*>(f.bytes.data()), 60, 80, 0, mask_a.data());
  b.Process(const_cast<unsigned char*>(f.bytes.data()), 60, 80, 0, mask_b.data());
  ASSERT_NE(a.frame_mask, nullptr);
  EXPECT_EQ(a.last_run_ms, clock.now_ms());
  EXPECT_NE(b.last_run_ms, clock.now_ms());
  EXPECT_EQ(mask_a, mask_b);
}

std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
void capture_log(const char* line) { logged().push_back(line); }

// A prediction that yields nothing is never read: the frame gets the last
// mask of its geometry, or zeros, and the failure is logged once.
TEST(EngineFrames, FailedPredictionFallsBackAndLogsOnce) {
  engine_test::FakeClock clock;
  engine_test::ModelDirectory models(engine_test::synthetic_bundle());
  logged().clear();
  const auto previous_sink = zol::platform::set_log_sink(capture_log);
  VovadIvoro e;
  ASSERT_EQ(e.Create(1), 1);
  const auto good_tensor = e.input_tensor;
  // A tensor of another shape (and room enough for the engine's writes)
  // that the model refuses.
  const auto bad_tensor = zol::ml::MLMultiArray::initWithShape({3, e.input_height + 1, e.input_width},
                                                               zol::ml::MLMultiArrayDataType::Float32);
  std::mt19937 rng(3);
  const engine_test::Frame f = engine_test::random_frame(50, 70, rng);
  std::vector<unsigned char> mask(50 * 70, 0x77);

  e.input_tensor = bad_tensor;
  clock.advance_ms(500);
  e.Process(const_cast<unsigned char*>(f.bytes.data()), 50, 70, 0, mask.data());
  EXPECT_EQ(mask, std::vector<unsigned char>(50 * 70, 0));

  e.input_tensor = good_tensor;
  clock.advance_ms(500);
  e.Process(const_cast<unsigned char*>(f.bytes.data()), 50, 70, 0, mask.data());
  const std::vector<unsigned char> good = mask;
  EXPECT_NE(good, std::vector<unsigned char>(50 * 70, 0));

  e.input_tensor = bad_tensor;
  for (int k = 0; k < 3; ++k) {
    clock.advance_ms(500);
    std::fill(mask.begin(), mask.end(), 0x77);
    e.Process(const_cast<unsigned char*>(f.bytes.data()), 50, 70, 0, mask.data());
    EXPECT_EQ(mask, good);
  }
  // Another geometry has no mask to fall back on.
  std::vector<unsigned char> turned(50 * 70, 0x77);
  clock.advance_ms(500);
  e.Process(const_cast<unsigned char*>(f.bytes.data()), 50, 70, 90, turned.data());
  EXPECT_EQ(turned, std::vector<unsigned char>(50 * 70, 0));
  zol::platform::set_log_sink(previous_sink);
  EXPECT_EQ(logged().size(), 1u);
  e.input_tensor = good_tensor;
}

}  // namespace
