// zol_set_num_threads and ZOL_NUM_THREADS: every setting, and switching
// between them while frames flow, gives the same masks byte for byte.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/models.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "zol/api.h"
#include "zol/engine.h"
#include "zol/image.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 6;
// The small network: a pool waits for its workers at every operator, and
// the tests run next to others on a busy machine.
constexpr int kMode = 1;

// The scheduler reads the clock; a camera at 20 frames a second makes its
// choices independent of how long each prediction took.
std::int64_t g_now_us = 0;
int camera_time(struct timeval* tv) {
  tv->tv_sec = static_cast<time_t>(g_now_us / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(g_now_us % 1000000);
  return 0;
}

// Frames cut from the sample photo at positions that jump back and forth,
// so that most frames run the network.
std::vector<std::vector<unsigned char>> clip() {
  std::string error;
  auto image = zol::Image::imageWithContentsOfFile(std::string(ZOL_TEST_SAMPLE_DIR) + "/astronaut.png", &error);
  if (!image) {
    ADD_FAILURE() << "astronaut.png: " << error;
    return {};
  }
  const int iw = image->pixel_width(), ih = image->pixel_height();
  std::vector<std::vector<unsigned char>> frames;
  for (int k = 0; k < kFrames; ++k) {
    const int x0 = (k % 2) * (iw - kWidth), y0 = (k * 37) % (ih - kHeight);
    std::vector<unsigned char> frame(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const unsigned char* p = image->rgba() + 4 * (static_cast<std::size_t>(y0 + y) * iw + x0 + x);
        unsigned char* q = frame.data() + 3 * (static_cast<std::size_t>(y) * kWidth + x);
        q[0] = p[2], q[1] = p[1], q[2] = p[0];
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Env() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

struct Fed {
  std::vector<std::vector<unsigned char>> masks;
  std::vector<int> threads;  // what each network run ran on
  int runs = 0;
};

// Feeds the clip to a new context; settings[k] (when not -1)
// is applied before frame k.
Fed feed(const std::vector<std::vector<unsigned char>>& frames, const std::vector<int>& settings) {
  Fed fed;
  auto previous = zol::platform::set_time_of_day_function(camera_time);
  g_now_us = 1000000000LL;
  void* context = zol_create_context(kMode);
  EXPECT_NE(context, nullptr);
  if (context == nullptr) return fed;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    if (k < settings.size() && settings[k] >= 0) {
      EXPECT_EQ(zol_set_num_threads(context, settings[k]), 0);
    }
    std::vector<unsigned char> frame = frames[k];
    std::vector<unsigned char> mask(static_cast<std::size_t>(kWidth) * kHeight, 0x5A);
    EXPECT_EQ(zol_feed_frame(context, frame.data(), kWidth, kHeight, 0, mask.data()), 0);
    zol_frame_info info{};
    EXPECT_EQ(zol_get_frame_info(context, &info), 0);
    if (info.ran_network) {
      fed.runs += 1;
      fed.threads.push_back(static_cast<VovadIvoro*>(context)->small_model->model->threadCount());
    }
    fed.masks.push_back(std::move(mask));
    g_now_us += 50000;
  }
  zol_destroy_context(context);
  zol::platform::set_time_of_day_function(previous);
  return fed;
}

TEST(NumThreads, EverySettingGivesTheSameMasks) {
  const auto frames = clip();
  ASSERT_EQ(frames.size(), std::size_t(kFrames));
  Env unset("ZOL_NUM_THREADS", nullptr);
  const Fed one = feed(frames, {1});
  ASSERT_GE(one.runs, kFrames / 2);
  for (int t : one.threads) EXPECT_EQ(t, 1);

  const struct {
    const char* name;
    std::vector<int> settings;
    int threads;  // every run on this many; 0: not checked (automatic)
  } rows[] = {
      {"automatic", {0}, 0},
      {"two", {2}, 2},
      // Three replaces the kept pool of two, and two replaces it back.
      {"switched before every frame", {2, 1, 0, 3, 1, 2}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Fed other = feed(frames, row.settings);
    EXPECT_EQ(other.runs, one.runs);
    for (int t : other.threads) {
      if (row.threads) {
        EXPECT_EQ(t, row.threads);
      }
    }
    for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(other.masks[k] == one.masks[k]) << "frame " << k;
  }
}

TEST(NumThreads, EnvironmentSetsTheCountAndTheCallOverridesIt) {
  const auto frames = clip();
  ASSERT_EQ(frames.size(), std::size_t(kFrames));
  Fed reference;
  {
    Env unset("ZOL_NUM_THREADS", nullptr);
    reference = feed(frames, {1});
  }
  {
    Env two("ZOL_NUM_THREADS", "2");
    const Fed fed = feed(frames, {});
    for (int t : fed.threads) EXPECT_EQ(t, 2);
    for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(fed.masks[k] == reference.masks[k]) << "frame " << k;
    // An explicit count wins over the environment; 0 returns to it.
    const Fed called = feed(frames, {1, -1, -1, 0});
    ASSERT_GE(called.threads.size(), 2u);
    EXPECT_EQ(called.threads.front(), 1);
    EXPECT_EQ(called.threads.back(), 2);
  }
  for (const char* bad : {"-1", "2x", "100000"}) {
    SCOPED_TRACE(bad);
    Env env("ZOL_NUM_THREADS", bad);
    auto previous = zol::platform::set_log_sink([](const char*) {});
    const Fed fed = feed(frames, {});
    zol::platform::set_log_sink(previous);
    EXPECT_EQ(fed.runs, reference.runs);  // automatic
    for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(fed.masks[k] == reference.masks[k]) << "frame " << k;
  }
}

// Pinned to one core, automatic stays on one thread; with two usable cores
// and a quiet machine it would try the pool from the fifth run on.
TEST(NumThreads, AutomaticNeverTakesMoreThreadsThanUsableCores) {
  const auto frames = clip();
  ASSERT_EQ(frames.size(), std::size_t(kFrames));
  Env unset("ZOL_NUM_THREADS", nullptr);
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) first = cpu;
  }
  ASSERT_GE(first, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const Fed fed = feed(frames, {0});
  sched_setaffinity(0, sizeof(saved), &saved);
  ASSERT_GE(fed.runs, kFrames / 2);
  for (int t : fed.threads) EXPECT_EQ(t, 1);
}

TEST(NumThreads, RefusesANullContextAndNegativeCounts) {
  EXPECT_EQ(zol_set_num_threads(nullptr, 1), 1);
  void* context = zol_create_context(1);
  ASSERT_NE(context, nullptr);
  for (int bad : {-1, -2, -1000000}) EXPECT_EQ(zol_set_num_threads(context, bad), 1) << bad;
  EXPECT_EQ(static_cast<VovadIvoro*>(context)->thread_setting, 0);  // left as it was
  for (int good : {0, 1, 2, 64, 1000}) EXPECT_EQ(zol_set_num_threads(context, good), 0) << good;
  zol_destroy_context(context);
}

}  // namespace
