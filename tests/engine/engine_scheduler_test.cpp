#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace engine_test {
namespace {

// Frames the size of the thumbnail at rotation 0, so that thumbnail
// position i is frame pixel i and motion can be placed pixel by pixel.
// The test network calls a pixel foreground by its red byte alone; the
// green byte moves the grey value (by 0.587 a step) without changing the
// mask, which keeps the silhouette, and so the edge band, fixed.
class SchedulerTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine_.Create(GetParam()), 1);
    w_ = engine_.thumb_width;
    h_ = engine_.thumb_height;
    mask_.resize(static_cast<size_t>(w_) * h_);
    base_ = Frame{w_, h_, std::vector<unsigned char>(static_cast<size_t>(3) * w_ * h_, 0)};
    // A figure in the middle: red 255 on black.
    for (int y = h_ / 5; y < h_ * 4 / 5; ++y) {
      for (int x = w_ / 4; x < w_ * 3 / 4; ++x) base_.bytes[3 * (static_cast<size_t>(y) * w_ + x) + 2] = 255;
    }
  }

  // Feeds a frame after `ms` milliseconds; true when the network ran.
  bool feed(const Frame& f, double ms, int rotation = 0) {
    clock_.advance_ms(ms);
    engine_.Process(const_cast<unsigned char*>(f.bytes.data()), f.width, f.height, rotation, mask_.data());
    return engine_.last_run_ms == clock_.now_ms();
  }

  // The base frame with motion at exactly `count` edge-band positions, and
  // large changes outside the band, which must not count.
  Frame with_motion(int count) const {
    Frame f = base_;
    int placed = 0;
    for (size_t i = 0; i < mask_.size(); ++i) {
      const bool in_band = engine_.edge_band[i] == 255;
      if (in_band && placed < count) {
        f.bytes[3 * i + 1] = 100;  // grey + 58
        ++placed;
      } else if (!in_band && i % 3 == 0) {
        f.bytes[3 * i + 1] = 200;
      }
    }
    EXPECT_EQ(placed, count) << "edge band too small";
    return f;
  }

  // A run on the base frame: band of the base silhouette, previous
  // thumbnail of the base frame, no frames skipped.
  void settle() {
    ASSERT_TRUE(feed(base_, 200.0));
    ASSERT_EQ(engine_.skipped_frames, 0);
  }

  FakeClock clock_;
  ModelDirectory models_{synthetic_bundle()};
  VovadIvoro engine_;
  Frame base_;
  int w_ = 0, h_ = 0;
  std::vector<unsigned char> mask_;
};

TEST_P(SchedulerTest, FirstFramesAndMinimumRate) {
  // The first frame runs without a thumbnail.
  ASSERT_TRUE(feed(base_, 1.0));
  for (size_t i = 0; i < mask_.size(); ++i) ASSERT_EQ(engine_.thumb_prev[i], 0);
  int band = 0;
  for (size_t i = 0; i < mask_.size(); ++i) band += engine_.edge_band[i] == 255;
  ASSERT_GT(band, engine_.motion_high) << "the figure must give a wide band";

  // The second frame meets an all-zero previous thumbnail: the figure's
  // grey (29) counts as motion wherever the band covers it.
  int count = 0;
  for (size_t i = 0; i < mask_.size(); ++i) count += engine_.edge_band[i] == 255 && base_.bytes[3 * i + 2] == 255;
  ASSERT_GE(count, engine_.motion_high);
  EXPECT_TRUE(feed(base_, 10.0));

  // A still scene runs on every second frame.
  const std::vector<bool> expected = {false, true, false, true, false, true};
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(feed(base_, 10.0), expected[k]) << "frame " << k;
    EXPECT_EQ(engine_.skipped_frames, expected[k] ? 0 : 1);
  }
}

TEST_P(SchedulerTest, MotionCountThresholds) {
  const int low = engine_.motion_low, high = engine_.motion_high;
  // 143/144 for bokeh and 100/101 for bokeh_small: where the interval
  // of the motion rule falls from 2 to 1.
  const int last_slow = GetParam() == 0 ? 143 : 100;
  ASSERT_EQ(low, GetParam() == 0 ? 50 : 35);
  const struct {
    int count;
    bool runs;
  } cases[] = {{0, false}, {low - 1, false}, {low, false}, {last_slow, false}, {last_slow + 1, true},
               {high - 1, true}, {high, true}, {high + 40, true}};
  settle();
  for (const auto& c : cases) {
    const Frame moved = with_motion(c.count);
    settle();
    EXPECT_EQ(feed(moved, 10.0), c.runs) << "count " << c.count;
  }
}

TEST_P(SchedulerTest, TimeBudget) {
  settle();
  settle();  // past the second frame, which meets an all-zero thumbnail
  settle();
  EXPECT_FALSE(feed(base_, 111.0));
  EXPECT_EQ(engine_.skipped_frames, 1);
  settle();
  EXPECT_TRUE(feed(base_, 111.2));  // over 1000 / 9 ms since the last run
  EXPECT_EQ(engine_.skipped_frames, 0);
}

TEST_P(SchedulerTest, GeometryChangeForcesARun) {
  settle();
  // The same pixel count, rotated: buffers stay, the network runs.
  unsigned char* buffer = engine_.work_rgb;
  EXPECT_TRUE(feed(base_, 10.0, 180));
  EXPECT_TRUE(engine_.size_changed);
  EXPECT_EQ(engine_.work_rgb, buffer);
  EXPECT_FALSE(feed(base_, 10.0, 180));
  EXPECT_FALSE(engine_.size_changed);
  EXPECT_TRUE(feed(base_, 10.0, 90));
  EXPECT_FALSE(feed(base_, 10.0, 90));
}

// Random motion, pauses and geometry changes: a frame that reuses the mask
// gets exactly the last run's bytes, and two frames in a row never do.
TEST_P(SchedulerTest, ReuseIsAnExactCopyAndNeverTwiceInARow) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  ASSERT_TRUE(feed(base_, 1.0));
  std::vector<unsigned char> last_run_mask = mask_;
  bool previous_reused = false;
  int reused = 0;
  for (int k = 0; k < 60; ++k) {
    const int count = std::uniform_int_distribution<int>(0, engine_.motion_high + 20)(rng);
    const double ms = std::uniform_int_distribution<int>(1, 130)(rng);
    const int rotation = rng() % 8 == 0 ? 180 : 0;
    const bool ran = feed(with_motion(count), ms, rotation);
    if (ran) {
      last_run_mask = mask_;
      previous_reused = false;
    } else {
      ++reused;
      ASSERT_EQ(mask_, last_run_mask) << "frame " << k;
      ASSERT_FALSE(previous_reused) << "frame " << k;
      previous_reused = true;
    }
  }
  EXPECT_GT(reused, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, SchedulerTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "bokeh" : "bokeh_small");
                         });

}  // namespace
}  // namespace engine_test
