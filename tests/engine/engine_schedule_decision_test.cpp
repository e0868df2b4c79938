#include <gtest/gtest.h>

#include <limits>

#include "engine/frame_pipeline.h"

namespace {

using zol::engine::decide_run;
using zol::engine::RateBand;
using zol::engine::Schedule;
using zol::engine::ScheduleInput;

// The bands of the two models, and one of a camera at 60 frames a second
// where the intervals are long enough to show each rule apart.
constexpr RateBand kLarge = {20.0f, 9.0f, 15.0f, 50, 180};
constexpr RateBand kSmall = {20.0f, 9.0f, 15.0f, 35, 126};
constexpr RateBand kFast = {60.0f, 9.0f, 15.0f, 50, 180};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// 1000 / min_rate: the time budget itself is not over it.
const double kBudget = 1000.0 / 9.0;

struct Case {
  const char* what;
  RateBand band;
  ScheduleInput in;  // motion, skipped_frames, ms_since_run, forced
  bool run;
  int skipped_after;
};

// Every case is one frame; no clock is read.
const Case kCases[] = {
    {"still frame after a run reuses", kLarge, {0, 0, 10.0, false}, false, 1},
    {"still frame after a reuse runs (minimum rate)", kLarge, {0, 1, 10.0, false}, true, 0},
    {"below motion_low decides nothing", kLarge, {49, 0, 10.0, false}, false, 1},
    {"motion_low gives the min_rate interval", kLarge, {50, 0, 10.0, false}, false, 1},
    {"143 keeps interval 2", kLarge, {143, 0, 10.0, false}, false, 1},
    {"144 falls to interval 1", kLarge, {144, 0, 10.0, false}, true, 0},
    {"motion_high - 1", kLarge, {179, 0, 10.0, false}, true, 0},
    {"motion_high runs", kLarge, {180, 0, 10.0, false}, true, 0},
    {"small model: 100 keeps interval 2", kSmall, {100, 0, 10.0, false}, false, 1},
    {"small model: 101 falls to interval 1", kSmall, {101, 0, 10.0, false}, true, 0},
    {"small model: below motion_low", kSmall, {34, 0, 10.0, false}, false, 1},
    {"small model: motion_high", kSmall, {126, 0, 10.0, false}, true, 0},
    {"forced (new geometry) runs", kLarge, {0, 0, 10.0, true}, true, 0},
    {"forced with frames skipped starts afresh", kFast, {0, 3, 10.0, true}, true, 0},
    {"time budget not yet over", kLarge, {0, 0, 111.0, false}, false, 1},
    {"time budget exactly", kLarge, {0, 0, kBudget, false}, false, 1},
    {"time budget over", kLarge, {0, 0, 111.2, false}, true, 0},
    {"time budget over after skips", kFast, {0, 2, 111.2, false}, true, 0},
    {"clock set back decides nothing", kLarge, {0, 0, -5000.0, false}, false, 1},
    {"unknown time decides nothing", kLarge, {0, 0, kNaN, false}, false, 1},
    {"60 fps: min interval 7, skipped 5", kFast, {0, 5, 10.0, false}, false, 6},
    {"60 fps: min interval 7, skipped 6", kFast, {0, 6, 10.0, false}, true, 0},
    {"60 fps: motion 115 is rate 12, interval 5, skipped 3", kFast, {115, 3, 10.0, false}, false, 4},
    {"60 fps: motion 115 is rate 12, interval 5, skipped 4", kFast, {115, 4, 10.0, false}, true, 0},
    {"60 fps: motion_low is the min_rate interval", kFast, {50, 5, 10.0, false}, false, 6},
    {"60 fps: motion_high runs at once", kFast, {180, 0, 10.0, false}, true, 0},
};

TEST(ScheduleDecision, TableOfCases) {
  for (const Case& c : kCases) {
    const Schedule s = decide_run(c.band, c.in);
    EXPECT_EQ(s.run, c.run) << c.what;
    EXPECT_EQ(s.skipped_frames, c.skipped_after) << c.what;
  }
}

// With the models' bands, a still scene alternates run and reuse: two
// frames in a row never both reuse the mask, whatever the motion.
TEST(ScheduleDecision, NeverTwoReusesInARowWithTheModelsBands) {
  for (const RateBand& band : {kLarge, kSmall}) {
    for (int motion = 0; motion <= band.motion_high + 10; ++motion) {
      const Schedule first = decide_run(band, ScheduleInput{motion, 0, 10.0, false});
      if (first.run) continue;
      const Schedule second = decide_run(band, ScheduleInput{motion, first.skipped_frames, 20.0, false});
      EXPECT_TRUE(second.run) << "motion " << motion;
    }
  }
}

}  // namespace
