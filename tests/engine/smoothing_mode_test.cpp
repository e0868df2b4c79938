// The smoothing setting: mode 0 keeps the masks of the reference pipeline
// byte for byte, mode 1 retunes the filter to the steady constants at the
// rate of the (fake) clock from the next network run on, keeping its history.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/frame_pipeline.h"
#include "engine_test_support.h"
#include "filter/one_euro_filter.h"
#include "zol/api.h"

namespace engine_test {
namespace {

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(SmoothingSetting, RefusesNullContextsAndUnknownModes) {
  VovadIvoro engine;  // no model needed to hold the setting
  void* ctx = &engine;
  struct Case {
    void* context;
    int mode;
    int result;
    int mode_after;
  };
  const Case cases[] = {
      {nullptr, 0, 1, 0},  {nullptr, 1, 1, 0}, {ctx, 1, 0, 1},       {ctx, -1, 1, 1},
      {ctx, 2, 1, 1},      {ctx, INT_MAX, 1, 1}, {ctx, INT_MIN, 1, 1}, {ctx, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.context ? "context" : "null") + ", mode " + std::to_string(c.mode));
    EXPECT_EQ(zol_set_smoothing(c.context, c.mode), c.result);
    EXPECT_EQ(engine.smoothing_mode, c.mode_after);
  }
}

// A clip of random frames fed under the fake clock; every frame waits past
// the time budget, so every frame runs the network.
struct Clip {
  std::vector<Frame> frames;
  std::vector<double> gaps_ms;
};

Clip make_clip(unsigned seed) {
  std::mt19937 rng(seed);
  Clip c;
  // Gaps of different lengths: mode 0 must not depend on them.
  const double gaps[] = {120.0, 300.0, 150.0, 900.0, 115.0, 2000.0, 130.0, 170.0};
  for (double gap : gaps) {
    c.frames.push_back(random_frame(90, 130, rng));
    c.gaps_ms.push_back(gap);
  }
  return c;
}

class SmoothingModeTest : public testing::Test {
 protected:
  void SetUp() override {
    seed_ = std::random_device{}();
    clip_ = make_clip(seed_);
  }

  // Feeds frames [first, end) of the clip (all by default) to the engine.
  std::vector<std::vector<unsigned char>> feed(VovadIvoro& engine, size_t end = SIZE_MAX, size_t first = 0) {
    std::vector<std::vector<unsigned char>> masks;
    end = std::min(end, clip_.frames.size());
    for (size_t k = first; k < end; ++k) {
      clock_.advance_ms(clip_.gaps_ms[k]);
      const Frame& f = clip_.frames[k];
      std::vector<unsigned char> mask(static_cast<size_t>(f.width) * f.height);
      EXPECT_EQ(zol_feed_frame(&engine, const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, 0,
                               mask.data()),
                0);
      EXPECT_EQ(engine.last_run_ms, clock_.now_ms()) << "frame " << k << " did not run the network";
      masks.push_back(std::move(mask));
    }
    return masks;
  }

  FakeClock clock_;
  ModelDirectory models_{synthetic_bundle()};
  unsigned seed_ = 0;
  Clip clip_;
};

TEST_F(SmoothingModeTest, ModeZeroKeepsTheReferenceMasksAndModeOneDiffers) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  ReferencePipeline ref(0);
  std::vector<std::vector<unsigned char>> want;
  for (size_t k = 0; k < clip_.frames.size(); ++k) want.push_back(ref.run(clip_.frames[k], 0, k == 0).mask);

  // The default, and mode 0 chosen after a detour through mode 1 before
  // any run.
  VovadIvoro by_default;
  ASSERT_EQ(by_default.Create(0), 1);
  EXPECT_EQ(feed(by_default), want);
  VovadIvoro chosen;
  ASSERT_EQ(chosen.Create(0), 1);
  ASSERT_EQ(zol_set_smoothing(&chosen, 1), 0);
  ASSERT_EQ(zol_set_smoothing(&chosen, 0), 0);
  EXPECT_EQ(feed(chosen), want);

  // Mode 1: the first run passes the map through like mode 0, later runs
  // smooth differently.
  VovadIvoro steady;
  ASSERT_EQ(steady.Create(0), 1);
  ASSERT_EQ(zol_set_smoothing(&steady, 1), 0);
  const auto got = feed(steady);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[0], want[0]);
  int differing = 0;
  for (size_t k = 1; k < got.size(); ++k) differing += got[k] != want[k] ? 1 : 0;
  EXPECT_GT(differing, 0);
}

// The rate each steady step uses is the time since the last run finished,
// read from the clock; a table of gaps covers both bounds.
TEST_F(SmoothingModeTest, SteadyTakesItsRateFromTheClock) {
  VovadIvoro engine;
  ASSERT_EQ(engine.Create(0), 1);
  ASSERT_EQ(zol_set_smoothing(&engine, 1), 0);
  feed(engine);
  // Each run's filter rate, checked frame by frame.
  struct Case {
    double gap_ms;
    float rate;
  };
  const Case cases[] = {
      {125.0, 8.0f}, {500.0, 2.0f}, {1000.0, 1.0f}, {5000.0, zol::engine::kSteadyMinRate}, {112.5, 1000.0f / 112.5f},
  };
  std::mt19937 rng(seed_);
  const Frame f = random_frame(90, 130, rng);
  std::vector<unsigned char> mask(static_cast<size_t>(f.width) * f.height);
  for (const Case& c : cases) {
    SCOPED_TRACE("gap " + std::to_string(c.gap_ms) + " ms");
    clock_.advance_ms(c.gap_ms);
    ASSERT_EQ(zol_feed_frame(&engine, const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, 0, mask.data()),
              0);
    ASSERT_EQ(engine.last_run_ms, clock_.now_ms());
    EXPECT_EQ(bits(engine.euro_filter->freq), bits(c.rate));
    EXPECT_EQ(engine.euro_filter->mincutoff, zol::engine::kSteady.mincutoff);
    EXPECT_EQ(engine.euro_filter->beta, zol::engine::kSteady.beta);
    EXPECT_EQ(engine.euro_filter->dcutoff, zol::engine::kSteady.dcutoff);
  }
  // Runs closer than the upper bound allows (here the clock stands still)
  // are held at it.
  EXPECT_EQ(zol::engine::steady_rate(0.0), zol::engine::kSteadyMaxRate);
  EXPECT_EQ(zol::engine::steady_rate(-5.0), zol::engine::kSteadyMaxRate);
  EXPECT_EQ(zol::engine::steady_rate(1e9), zol::engine::kSteadyMinRate);
}

// A switch waits for the next run, then continues from the history the
// responsive runs left: that run's step equals a filter primed with the
// history and retuned to the steady constants at the clock's rate.
TEST_F(SmoothingModeTest, SwitchTakesEffectAtTheNextRunAndKeepsTheHistory) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  VovadIvoro engine;
  ASSERT_EQ(engine.Create(0), 1);
  const size_t switch_at = 4;
  feed(engine, switch_at);
  ASSERT_EQ(zol_set_smoothing(&engine, 1), 0);

  // Nothing changes before the run.
  OneEuroFilter* const filter = engine.euro_filter;
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->freq, 3.0f);
  EXPECT_EQ(filter->mincutoff, 1.0f);
  EXPECT_EQ(filter->beta, 2.0f);

  // The history the responsive runs left.
  const int n = filter->num;
  OneEuroFilter replay(n, 3.0f, 1.0f, 2.0f, 1.0f);
  std::memcpy(replay.xfilt->lastraw, filter->xfilt->lastraw, n * sizeof(float));
  std::memcpy(replay.xfilt->lastout, filter->xfilt->lastout, n * sizeof(float));
  std::memcpy(replay.dxfilt->lastraw, filter->dxfilt->lastraw, n * sizeof(float));
  std::memcpy(replay.dxfilt->lastout, filter->dxfilt->lastout, n * sizeof(float));
  replay.xfilt->initialized = filter->xfilt->initialized;
  replay.dxfilt->initialized = filter->dxfilt->initialized;

  feed(engine, switch_at + 1, switch_at);
  EXPECT_EQ(engine.euro_filter, filter);
  // The run's input is what the value filter keeps as its last raw sample.
  std::vector<float> x(filter->xfilt->lastraw, filter->xfilt->lastraw + n);
  ASSERT_TRUE(replay.retune(zol::engine::steady_rate(clip_.gaps_ms[switch_at]), zol::engine::kSteady.mincutoff,
                            zol::engine::kSteady.beta, zol::engine::kSteady.dcutoff));
  replay.filter(x.data());
  EXPECT_EQ(std::memcmp(x.data(), engine.prob_float, n * sizeof(float)), 0);
  EXPECT_EQ(bits(filter->freq), bits(replay.freq));
}

}  // namespace
}  // namespace engine_test
