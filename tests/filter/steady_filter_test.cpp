// The filter as steady smoothing drives it: retuned between steps to the
// steady constants at the rate of the clock. What it must deliver is what
// the smoothing sweep measured (bench/smoothing_eval.cpp): a still, noisy
// map calmed by a known factor, and a step followed within a known number
// of runs, at every run rate the engine meets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/frame_pipeline.h"
#include "filter/one_euro_filter.h"

namespace {

using zol::engine::kSteady;

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// A filter as the engine makes it, retuned as steady smoothing retunes it
// before each run at a steady rate.
std::unique_ptr<OneEuroFilter> steady_filter(int num, float rate) {
  auto f = std::make_unique<OneEuroFilter>(num, 3.0f, 1.0f, 2.0f, 1.0f);
  EXPECT_TRUE(f->retune(rate, kSteady.mincutoff, kSteady.beta, kSteady.dcutoff));
  return f;
}

TEST(OneEuroRetune, ToTheConstructedConstantsChangesNoBit) {
  // The worked sequence, retuned to its own constants before every call.
  OneEuroFilter plain(1, 3.0f, 1.0f, 2.0f, 1.0f);
  OneEuroFilter retuned(1, 3.0f, 1.0f, 2.0f, 1.0f);
  for (float x : {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.25f}) {
    ASSERT_TRUE(retuned.retune(3.0f, 1.0f, 2.0f, 1.0f));
    float a = x, b = x;
    plain.filter(&a);
    retuned.filter(&b);
    EXPECT_EQ(bits(a), bits(b)) << "input " << x;
    EXPECT_EQ(bits(plain.dxalpha[0]), bits(retuned.dxalpha[0]));
  }
}

TEST(OneEuroRetune, NewConstantsKeepBothHistories) {
  OneEuroFilter f(3, 3.0f, 1.0f, 2.0f, 1.0f);
  float x[3] = {0.1f, 0.5f, 0.9f};
  f.filter(x);
  float y[3] = {0.2f, 0.4f, 1.0f};
  f.filter(y);
  const std::vector<float> xout(f.xfilt->lastout, f.xfilt->lastout + 3);
  const std::vector<float> dout(f.dxfilt->lastout, f.dxfilt->lastout + 3);
  ASSERT_TRUE(f.retune(12.5f, 0.3f, 0.7f, 0.5f));
  EXPECT_TRUE(f.xfilt->initialized);
  EXPECT_TRUE(f.dxfilt->initialized);
  EXPECT_EQ(std::vector<float>(f.xfilt->lastout, f.xfilt->lastout + 3), xout);
  EXPECT_EQ(std::vector<float>(f.dxfilt->lastout, f.dxfilt->lastout + 3), dout);
  // The derivative factors are those of a filter built at the new rate.
  const OneEuroFilter built(3, 12.5f, 0.3f, 0.7f, 0.5f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(f.dxalpha[i]), bits(built.dxalpha[i]));
  EXPECT_EQ(f.freq, 12.5f);
  EXPECT_EQ(f.mincutoff, 0.3f);
  EXPECT_EQ(f.beta, 0.7f);
  EXPECT_EQ(f.dcutoff, 0.5f);
}

TEST(OneEuroRetune, RefusesRatesAndCutoffsNotAboveZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float freq, mincutoff, dcutoff;
  };
  const Case cases[] = {{0.0f, 1.0f, 1.0f}, {-3.0f, 1.0f, 1.0f}, {nan, 1.0f, 1.0f},  {3.0f, 0.0f, 1.0f},
                        {3.0f, nan, 1.0f},  {3.0f, 1.0f, 0.0f},  {3.0f, 1.0f, -1.0f}, {3.0f, 1.0f, nan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.freq) + " " + std::to_string(c.mincutoff) + " " + std::to_string(c.dcutoff));
    OneEuroFilter f(2, 3.0f, 1.0f, 2.0f, 1.0f);
    const float factor = f.dxalpha[0];
    EXPECT_FALSE(f.retune(c.freq, c.mincutoff, 9.0f, c.dcutoff));
    EXPECT_EQ(f.freq, 3.0f);
    EXPECT_EQ(f.mincutoff, 1.0f);
    EXPECT_EQ(f.beta, 2.0f);
    EXPECT_EQ(f.dcutoff, 1.0f);
    EXPECT_EQ(bits(f.dxalpha[0]), bits(factor));
  }
}

// Mean absolute change between consecutive steps of `num` elements, each
// still at its own level under Gaussian noise, before and after the filter.
struct Calm {
  double in = 0.0, out = 0.0;
};
Calm still_with_noise(float rate, float sigma, std::uint32_t seed) {
  const int num = 512;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> level(0.1f, 0.9f);
  std::normal_distribution<float> noise(0.0f, sigma);
  std::vector<float> base(num);
  for (float& b : base) b = level(rng);
  const auto f = steady_filter(num, rate);
  // Three seconds of runs; the first second settles the filter.
  const int steps = static_cast<int>(3.0f * rate);
  const int settle = static_cast<int>(rate);
  std::vector<float> x(num), prev_in(num), prev_out(num);
  Calm c;
  std::int64_t counted = 0;
  for (int s = 0; s < steps; ++s) {
    for (int i = 0; i < num; ++i) x[i] = base[i] + noise(rng);
    const std::vector<float> in = x;
    f->filter(x.data());
    if (s > settle) {
      for (int i = 0; i < num; ++i) {
        c.in += std::fabs(in[i] - prev_in[i]);
        c.out += std::fabs(x[i] - prev_out[i]);
      }
      counted += num;
    }
    prev_in = in;
    prev_out = x;
  }
  c.in /= static_cast<double>(counted);
  c.out /= static_cast<double>(counted);
  return c;
}

// Runs after a step from 0.2 to 0.8 (after two still seconds) until the
// output is within 10 % of the new level.
int runs_to_ninety_percent(float rate) {
  const auto f = steady_filter(1, rate);
  const int still = static_cast<int>(2.0f * rate);
  for (int s = 0; s < still; ++s) {
    float x = 0.2f;
    f->filter(&x);
  }
  for (int run = 1; run <= 1000; ++run) {
    float x = 0.8f;
    f->filter(&x);
    if (x >= 0.2f + 0.9f * 0.6f) return run;
  }
  return -1;
}

// The promises, per run rate (runs a second): the factor by which steady
// smoothing divides the run-to-run change of a still map under noise of
// sigma 0.02 (about the network's wobble along a still silhouette), and the
// runs it needs to follow a step to 90 %. The constants measured 8.9, 11.2,
// 15.9 and 30.0 and 2, 2, 3 and 4 runs; the factors keep a margin of about
// 10 % for other seeds. 15 runs a second is a 30-frames-a-second camera with
// the network on every second frame; in the sweep the same constants divide
// the edge flicker of the whole pipeline by 17 there (22.17 -> 1.27).
struct Promise {
  float rate;
  double calm_factor;
  int step_runs;
};
const Promise kPromises[] = {
    {7.5f, 8.0, 2},
    {10.0f, 10.0, 2},
    {15.0f, 14.0, 3},
    {30.0f, 27.0, 4},
};

TEST(SteadySmoothing, CalmsAStillNoisyMapByThePromisedFactor) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const Promise& p : kPromises) {
    SCOPED_TRACE("rate " + std::to_string(p.rate));
    const Calm c = still_with_noise(p.rate, 0.02f, seed);
    ASSERT_GT(c.out, 0.0);
    EXPECT_GE(c.in / c.out, p.calm_factor) << "change " << c.in << " -> " << c.out;
  }
}

TEST(SteadySmoothing, FollowsAStepWithinThePromisedRuns) {
  for (const Promise& p : kPromises) {
    SCOPED_TRACE("rate " + std::to_string(p.rate));
    const int runs = runs_to_ninety_percent(p.rate);
    EXPECT_GT(runs, 0);
    EXPECT_LE(runs, p.step_runs);
  }
}

}  // namespace
