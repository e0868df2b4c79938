/*
 * Tests OneEuroFilter and LowPassFilter bit for bit: a hand-traced single-element sequence, what
 * initialize() resets and keeps, pass-through of the first sample, the constructor's printed
 * argument reports, and the two alpha forms. StepwiseFilter restates the filter step one stage at
 * a time. The parameterised suite compares it, and the byte-conversion path, with the library at
 * each CPU level. SetUp caps dispatch at the tested level and TearDown restores the previous cap.
 * Comparisons go through raw bit patterns, so a last-ulp rounding difference or a signed zero
 * fails a test.
 */
#include "filter/one_euro_filter.h"
#include "kernels/cpu_features.h"
#include "zol/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Copies through memcpy instead of casting pointers, which keeps aliasing rules, and returns the
// raw IEEE pattern for exact comparison.
std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Inverse of bits(), used to build a float from a hex pattern given in the test.
float from_bits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Eight significant digits, the precision the expected values are quoted in.
std::string g8(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8g", f);
  return buf;
}

// The engine's parameters.
OneEuroFilter make_engine_filter(int num) { return OneEuroFilter(num, 3.0f, 1.0f, 2.0f, 1.0f); }

TEST(OneEuroFilter, WorkedExampleSequence) {
  OneEuroFilter f(1, 3.0f, 1.0f, 2.0f, 1.0f);
  // The quoted decimals name these floats exactly.
  EXPECT_EQ(bits(f.dxalpha[0]), bits(0.67683506f));
  EXPECT_EQ(g8(f.dxalpha[0]), "0.67683506");
  // The factor uses 2 x 3.141593 in single precision (0x40C90FDC), one ulp
  // above the float nearest to 2 pi; the nearer constant gives other bits.
  // At cutoff 5 the two constants give different factors.
  float factor5 = 0.0f;
  // Scalar form: for one element it writes the single factor w / (w + freq) for cutoff 5 into
  // factor5.
  f.alpha(5.0f, &factor5);
  const float w = 5.0f * from_bits(0x40C90FDCu);
  const float w_near = 5.0f * from_bits(0x40C90FDBu);
  EXPECT_EQ(bits(factor5), bits(w / (w + 3.0f)));
  EXPECT_NE(bits(factor5), bits(w_near / (w_near + 3.0f)));

  // Traced: call 0 passes 0 through; call 1 sees rate (1-0)*3 = 3, cutoff 5.0610104 and output 0 +
  // factor*(1-0); calls 2 and 3 see rate 0, so the output keeps closing on 1; call 4 drops to 0
  // and the output follows only part way.
  const float inputs[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f};
  const float outputs[] = {0.0f, 0.91379124f, 0.98524588f, 0.99629539f, 0.088068724f};
  for (int k = 0; k < 5; ++k) {
    float x = inputs[k];
    f.filter(&x);
    EXPECT_EQ(bits(x), bits(outputs[k])) << "call " << k << ": " << g8(x);
    // 2.0305052 is 0.67683506 * 3, the derivative filter's first smoothed step from 0, and the
    // cutoff is 1 + 2 * 2.0305052.
    if (k == 1) {
      EXPECT_EQ(f.dx[0], 3.0f);
      EXPECT_EQ(bits(f.dxfilt->result[0]), bits(2.0305052f));
      EXPECT_EQ(bits(f.cutoff[0]), bits(5.0610104f));
    }
  }
}

// After a reset the value filter starts over while the derivative filter keeps its history and its
// factors.
TEST(OneEuroFilter, InitializeUnprimesOnlyTheValueFilter) {
  OneEuroFilter f = make_engine_filter(1);
  float x = 0.0f;
  f.filter(&x);
  x = 1.0f;
  f.filter(&x);
  const float dxalpha_before = f.dxalpha[0];
  const float dx_lastout_before = f.dxfilt->lastout[0];

  f.initialize();
  EXPECT_FALSE(f.xfilt->initialized);
  EXPECT_EQ(f.xfilt->lastraw[0], 0.0f);
  EXPECT_EQ(f.xfilt->lastout[0], 0.0f);
  EXPECT_EQ(f.cutoff[0], 0.0f);
  EXPECT_EQ(f.dx[0], 0.0f);
  EXPECT_EQ(f.xalpha[0], 0.0f);
  EXPECT_TRUE(f.dxfilt->initialized);
  EXPECT_EQ(bits(f.dxalpha[0]), bits(dxalpha_before));
  EXPECT_EQ(bits(f.dxfilt->lastout[0]), bits(dx_lastout_before));

  // The next sample passes through; the derivative filter moves from
  // 2.0305052 towards the rate 0 instead of restarting.
  x = 1.0f;
  f.filter(&x);
  EXPECT_EQ(x, 1.0f);
  // The rate is 0 because the value filter is unprimed, so 2.0305052 + 0.67683506*(0 - 2.0305052)
  // = 0.65618813.
  EXPECT_EQ(bits(f.dxfilt->result[0]), bits(0.65618813f));
}

// Inputs include a tiny value and negatives, to show the first call copies values exactly instead
// of computing them.
TEST(OneEuroFilter, FirstCallsPassInputThrough) {
  std::vector<float> in = {0.0f, 1.0f, 0.5f, 1e-30f, -3.25f, 0.123456789f, 7.0f};
  OneEuroFilter f = make_engine_filter(static_cast<int>(in.size()));
  std::vector<float> x = in;
  f.filter(x.data());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(bits(x[i]), bits(in[i])) << i;
  // The same sample again has rate 0 and lies on the history: unchanged.
  x = in;
  // Rate 0 keeps the derivative at 0, so the cutoff is mincutoff and lastout + alpha*(x - lastout)
  // with x == lastout returns x exactly.
  f.filter(x.data());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(bits(x[i]), bits(in[i])) << i;
  // After a reset the first call passes through again.
  std::vector<float> other = {9.0f, -1.0f, 0.25f, 2.0f, 0.0f, 1.0f, 3.5f};
  f.initialize();
  x = other;
  f.filter(x.data());
  // Uses in.size() as the bound; other has the same seven elements.
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(bits(x[i]), bits(other[i])) << i;
}

// The step as written out, one array pass per stage, kept apart from the
// library's fused loop so the two can be compared bit for bit.
struct StepwiseFilter {
  int num;
  float freq, mincutoff, beta, dcutoff;
  // dxalpha is fixed at construction from dcutoff; xalpha is recomputed from cutoff on every step.
  std::vector<float> cutoff, dx, dxalpha, xalpha;
  std::vector<float> x_lastraw, x_lastout, x_result, d_lastraw, d_lastout, d_result;
  // Each flag marks whether its low-pass stage has seen a first sample; initialize() clears only
  // x_init.
  bool x_init = false, d_init = false;

  // Factor w / (w + freq) with w = cutoff * 2π in single precision; each product and sum is
  // rounded to float on its own, and the tests require the library to give the same bits.
  static float factor(float c, float freq) {
    const float w = c * from_bits(0x40C90FDCu);
    const float sum = w + freq;
    return w / sum;
  }
  StepwiseFilter(int n, float f, float minc, float b, float dc)
      : num(n), freq(f), mincutoff(minc), beta(b), dcutoff(dc), cutoff(n), dx(n), dxalpha(n, factor(dc, f)),
        xalpha(n, factor(minc, f)), x_lastraw(n), x_lastout(n), x_result(n), d_lastraw(n), d_lastout(n),
        d_result(n) {}
  // The first call copies x as the result and sets init; later calls give lastout + alpha*(x -
  // lastout). Both histories are then overwritten with this call's input and result.
  static void lowpass(const std::vector<float>& x, const std::vector<float>& alpha, std::vector<float>& lastraw,
                      std::vector<float>& lastout, std::vector<float>& result, bool& init) {
    const size_t n = x.size();
    if (init) {
      for (size_t i = 0; i < n; ++i) {
        const float d = x[i] - lastout[i];
        const float p = alpha[i] * d;
        result[i] = lastout[i] + p;
      }
    } else {
      result = x;
      init = true;
    }
    lastraw = x;
    lastout = result;
  }
  // Leaves d_* and dxalpha untouched, so the derivative filter stays primed across a reset, as the
  // library's initialize() does.
  void initialize() {
    x_init = false;
    std::fill(x_lastraw.begin(), x_lastraw.end(), 0.0f);
    std::fill(x_lastout.begin(), x_lastout.end(), 0.0f);
    std::fill(cutoff.begin(), cutoff.end(), 0.0f);
    std::fill(dx.begin(), dx.end(), 0.0f);
    std::fill(xalpha.begin(), xalpha.end(), 0.0f);
  }
  // Stage order: raw rate, smoothed rate, cutoff = mincutoff + beta*|smoothed rate|, per-element
  // factor, value low-pass. The rate must be read before the value low-pass overwrites x_lastraw.
  void filter(std::vector<float>& x) {
    for (int i = 0; i < num; ++i) {
      if (x_init) {
        const float d = x[i] - x_lastraw[i];
        dx[i] = d * freq;
      } else {
        // With no previous sample there is no rate; 0 goes to the derivative filter.
        dx[i] = 0.0f;
      }
    }
    lowpass(dx, dxalpha, d_lastraw, d_lastout, d_result, d_init);
    for (int i = 0; i < num; ++i) {
      const float p = beta * std::fabs(d_result[i]);
      cutoff[i] = mincutoff + p;
    }
    for (int i = 0; i < num; ++i) xalpha[i] = factor(cutoff[i], freq);
    lowpass(x, xalpha, x_lastraw, x_lastout, x_result, x_init);
    x = x_result;
  }
};

// ASSERT_EQ here returns from this helper only, so the test goes on with the next array after the
// first differing element.
void expect_same_bits(const float* actual, const std::vector<float>& expected, const char* what, int step) {
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(bits(actual[i]), bits(expected[i])) << what << " element " << i << " step " << step;
  }
}

// Random maps over many steps with resets in between, at lengths that are
// no multiple of any vector width: every array of both forms must agree,
// on every instruction-set path the CPU has.
class OneEuroLevels : public testing::TestWithParam<zol::cpu::Level> {
 protected:
  // Levels the CPU cannot run are skipped; set_level_cap returns the previous cap, kept for
  // TearDown.
  void SetUp() override {
    if (GetParam() > zol::cpu::best_level()) GTEST_SKIP() << "CPU lacks " << zol::cpu::level_name(GetParam());
    previous_ = zol::cpu::set_level_cap(GetParam());
  }
  void TearDown() override { zol::cpu::set_level_cap(previous_); }
  // If SetUp skips before setting the cap, TearDown restores this default.
  zol::cpu::Level previous_ = zol::cpu::kAVX512;
};

TEST_P(OneEuroLevels, MatchesStepwiseFormBitForBit) {
  // A fresh seed each run, printed through SCOPED_TRACE so that a failing run can be repeated.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  struct Params {
    int num;
    float freq, mincutoff, beta, dcutoff;
  };
  // Lengths 37, 1003 and 5 leave remainders for vector loops; the middle case uses other rates and
  // cutoffs.
  for (const Params& p : {Params{37, 3.0f, 1.0f, 2.0f, 1.0f}, Params{1003, 30.0f, 0.5f, 0.007f, 2.5f},
                          Params{5, 3.0f, 1.0f, 2.0f, 1.0f}}) {
    OneEuroFilter f(p.num, p.freq, p.mincutoff, p.beta, p.dcutoff);
    StepwiseFilter ref(p.num, p.freq, p.mincutoff, p.beta, p.dcutoff);
    std::vector<float> x(p.num);
    for (int step = 0; step < 12; ++step) {
      // Resets mid-run check that both forms re-prime the value filter while keeping the
      // derivative state.
      if (step == 5 || step == 9) {
        f.initialize();
        ref.initialize();
      }
      // Every fourth step uses multiples of 1/255, the values byte input produces.
      for (float& v : x) v = step % 4 == 3 ? std::floor(value(rng) * 255.0f) / 255.0f : value(rng);
      std::vector<float> y = x;
      f.filter(y.data());
      // ref.filter replaces x with its output, so x becomes the expected result for y.
      ref.filter(x);
      expect_same_bits(y.data(), x, "output", step);
      expect_same_bits(f.dx, ref.dx, "dx", step);
      expect_same_bits(f.cutoff, ref.cutoff, "cutoff", step);
      expect_same_bits(f.xalpha, ref.xalpha, "xalpha", step);
      expect_same_bits(f.dxalpha, ref.dxalpha, "dxalpha", step);
      expect_same_bits(f.xfilt->lastraw, ref.x_lastraw, "x lastraw", step);
      expect_same_bits(f.xfilt->lastout, ref.x_lastout, "x lastout", step);
      expect_same_bits(f.xfilt->result, ref.x_result, "x result", step);
      expect_same_bits(f.dxfilt->lastraw, ref.d_lastraw, "dx lastraw", step);
      expect_same_bits(f.dxfilt->lastout, ref.d_lastout, "dx lastout", step);
      expect_same_bits(f.dxfilt->result, ref.d_result, "dx result", step);
    }
  }
}

// The step on bytes is the same as converting to floats, stepping and
// converting back with the library's conversion: same bytes, same floats,
// same filter state, through resets, at every level.
TEST_P(OneEuroLevels, BytesStepMatchesConversionsAroundTheFloatStep) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int num : {1, 37, 1003}) {
    OneEuroFilter fused = make_engine_filter(num), plain = make_engine_filter(num);
    std::vector<unsigned char> bytes(num), want(num);
    std::vector<float> x(num), y(num);
    for (int step = 0; step < 10; ++step) {
      if (step == 4 || step == 7) {
        fused.initialize();
        plain.initialize();
      }
      // Random bytes, with runs jumping between the ends of the range.
      for (int i = 0; i < num; ++i) bytes[i] = static_cast<unsigned char>(step % 3 == 2 ? (i + step) % 2 * 255 : byte(rng));
      want = bytes;
      // Reference path: byte / 255 to float, the float step, then the library's conversion back
      // with scale 255.
      for (int i = 0; i < num; ++i) y[i] = static_cast<float>(want[i]) / 255.0f;
      plain.filter(y.data());
      zol::float32_to_uint8(y.data(), want.data(), num, 255.0f);
      // The fused call filters the bytes in place and also leaves the filtered floats in x.
      zol::filter::filter_bytes(fused, bytes.data(), x.data());
      ASSERT_EQ(bytes, want) << "step " << step;
      expect_same_bits(x.data(), y, "x", step);
      const std::vector<std::pair<const float*, const float*>> arrays = {
          {fused.dx, plain.dx},
          {fused.cutoff, plain.cutoff},
          {fused.xalpha, plain.xalpha},
          {fused.xfilt->lastraw, plain.xfilt->lastraw},
          {fused.xfilt->lastout, plain.xfilt->lastout},
          {fused.xfilt->result, plain.xfilt->result},
          {fused.dxfilt->lastraw, plain.dxfilt->lastraw},
          {fused.dxfilt->lastout, plain.dxfilt->lastout},
          {fused.dxfilt->result, plain.dxfilt->result}};
      // memcmp compares the raw bytes of each state array between the two filters.
      for (const auto& a : arrays) ASSERT_EQ(std::memcmp(a.first, a.second, sizeof(float) * num), 0) << "step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, OneEuroLevels,
                         testing::Values(zol::cpu::kScalar, zol::cpu::kAVX2, zol::cpu::kAVX512),
                         [](const testing::TestParamInfo<zol::cpu::Level>& info) {
                           // Names each instance after its level, so failures show which
                           // instruction set ran.
                           return std::string(zol::cpu::level_name(info.param));
                         });

TEST(OneEuroFilter, AlphaForms) {
  OneEuroFilter f(3, 3.0f, 1.0f, 2.0f, 1.0f);
  float out[3] = {-1.0f, -1.0f, -1.0f};
  // The scalar form writes the same factor to every element.
  f.alpha(1.0f, out);
  for (float v : out) EXPECT_EQ(bits(v), bits(f.dxalpha[0]));
  float cutoffs[3] = {1.0f, 5.0610104f, 0.0f};
  f.alpha(cutoffs, out);
  EXPECT_EQ(bits(out[0]), bits(f.dxalpha[0]));
  EXPECT_EQ(bits(out[1]), bits(StepwiseFilter::factor(cutoffs[1], 3.0f)));
  // Cutoff 0 makes w 0, so the factor is 0 / (0 + 3) = 0.
  EXPECT_EQ(out[2], 0.0f);
}

struct MessageCase {
  int num;
  float freq, mincutoff, beta, dcutoff;
  const char* printed;
};

// Each bad argument prints its message with no separator, and construction still stores the values
// and allocates both stages. NaN prints nothing, -0.0 is reported as not above zero, and beta is
// never checked.
TEST(OneEuroFilter, ConstructorReportsBadArgumentsAndCarriesOn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const MessageCase cases[] = {
      {4, 3.0f, 1.0f, 2.0f, 1.0f, ""},
      {0, 3.0f, 1.0f, 2.0f, 1.0f, "num should be > 0"},
      {4, 0.0f, 1.0f, 2.0f, -1.0f, "freq should be > 0dcutoff should be > 0"},
      {4, 3.0f, -0.0f, -5.0f, 1.0f, "mincutoff should be > 0"},
      {0, -1.0f, 0.0f, 2.0f, 0.0f, "num should be > 0freq should be > 0mincutoff should be > 0dcutoff should be > 0"},
      {4, nan, nan, nan, nan, ""},
  };
  for (const MessageCase& c : cases) {
    testing::internal::CaptureStdout();
    {
      OneEuroFilter f(c.num, c.freq, c.mincutoff, c.beta, c.dcutoff);
      EXPECT_EQ(f.num, c.num);
      EXPECT_EQ(bits(f.freq), bits(c.freq));
      EXPECT_EQ(bits(f.mincutoff), bits(c.mincutoff));
      EXPECT_EQ(bits(f.beta), bits(c.beta));
      EXPECT_EQ(bits(f.dcutoff), bits(c.dcutoff));
      ASSERT_NE(f.xfilt, nullptr);
      ASSERT_NE(f.dxfilt, nullptr);
      EXPECT_EQ(f.xfilt->alpha, f.xalpha);
      EXPECT_EQ(f.dxfilt->alpha, f.dxalpha);
    }
    // Flushes stdio so the printed text is in the captured stream before it is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

// With count 0, filter and initialize touch no element of the given array.
TEST(OneEuroFilter, EmptyFilterLeavesDataAlone) {
  testing::internal::CaptureStdout();
  OneEuroFilter f(0, 3.0f, 1.0f, 2.0f, 1.0f);
  // Discards the "num should be > 0" message that count 0 prints.
  testing::internal::GetCapturedStdout();
  float data[2] = {0.5f, 2.0f};
  f.filter(data);
  f.initialize();
  f.filter(data);
  EXPECT_EQ(data[0], 0.5f);
  EXPECT_EQ(data[1], 2.0f);
}

TEST(OneEuroFilter, NegativeCountFailsToAllocate) {
  testing::internal::CaptureStdout();
  // The message is printed before the allocation throws std::bad_alloc.
  EXPECT_THROW(OneEuroFilter(-1, 3.0f, 1.0f, 2.0f, 1.0f), std::bad_alloc);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "num should be > 0");
}

TEST(LowPassFilter, SmoothsWithBorrowedFactorsReadEachCall) {
  float alpha[2] = {0.25f, 0.5f};
  // The filter keeps the caller's alpha pointer and reads it on each call, so the array must
  // outlive lp.
  LowPassFilter lp(2, alpha, 123.0f);  // the third argument has no effect
  EXPECT_FALSE(lp.initialized);
  EXPECT_EQ(lp.lastraw[0], 0.0f);
  EXPECT_EQ(lp.lastout[1], 0.0f);

  float x[2] = {1.0f, 3.0f};
  // The result is returned through lp.result, which the next call overwrites.
  float* out = lp.filter(x);
  EXPECT_EQ(out, lp.result);
  EXPECT_TRUE(lp.initialized);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 3.0f);

  // lastout + alpha x (x - lastout), each operation rounded.
  float y[2] = {0.1f, 0.7f};
  out = lp.filter(y);
  // 0.1 - 1 = -0.9, times 0.25 is -0.225, and 1 - 0.225 = 0.775, each step rounded to float.
  EXPECT_EQ(bits(out[0]), bits(1.0f + 0.25f * (0.1f - 1.0f)));
  EXPECT_EQ(bits(out[1]), bits(3.0f + 0.5f * (0.7f - 3.0f)));
  EXPECT_EQ(lp.lastraw[0], 0.1f);
  EXPECT_EQ(bits(lp.lastout[1]), bits(out[1]));

  alpha[0] = 1.0f;  // new factors take effect at the next call
  float z[2] = {0.3f, 0.7f};
  // Factor 1 gives lastout + (x - lastout), which the test expects to be exactly 0.3.
  out = lp.filter(z);
  EXPECT_EQ(out[0], 0.3f);
}

}  // namespace
