#include "filter/one_euro_filter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// 2 x 3.141593 in single precision: bit pattern 0x40C90FDC = 6.28318596,
// one unit in the last place above 6.2831855 (0x40C90FDB, the float
// nearest to 2 pi). Results are tuned to this exact value.
constexpr float kTwoPi = 0x1.921fb8p+2f;

// 1 / (1 + tau / Te) with tau = 1 / (2 pi c) and Te = 1 / freq, written as
// w / (w + freq); each operation rounds on its own.
inline float smoothing_factor(float cutoff, float freq) {
  const float w = cutoff * kTwoPi;
  return w / (w + freq);
}

template <typename T>
void free_array(T*& p) {
  if (p != nullptr) {
    delete[] p;
    p = nullptr;
  }
}

}  // namespace

LowPassFilter::LowPassFilter(int n, float* factors, float /*unused*/) : num(n), alpha(factors) {
  lastraw = new float[n];
  lastout = new float[n];
  result = new float[n];
  for (int i = 0; i < n; ++i) {
    lastraw[i] = 0.0f;
    lastout[i] = 0.0f;
  }
}

LowPassFilter::~LowPassFilter() {
  free_array(lastraw);
  free_array(lastout);
  free_array(result);
}

float* LowPassFilter::filter(float* x) {
  if (initialized) {
    for (int i = 0; i < num; ++i) {
      const float diff = x[i] - lastout[i];
      const float step = alpha[i] * diff;
      result[i] = lastout[i] + step;
    }
  } else {
    std::memcpy(result, x, sizeof(float) * static_cast<size_t>(num > 0 ? num : 0));
    initialized = true;
  }
  for (int i = 0; i < num; ++i) {
    lastraw[i] = x[i];
    lastout[i] = result[i];
  }
  return result;
}

OneEuroFilter::OneEuroFilter(int n, float f, float minc, float b, float dc)
    : num(n), freq(f), beta(b), mincutoff(minc), dcutoff(dc) {
  // Four independent checks; the messages run on without a line break.
  if (n <= 0) std::printf("num should be > 0");
  if (f <= 0) std::printf("freq should be > 0");
  if (minc <= 0) std::printf("mincutoff should be > 0");
  if (dc <= 0) std::printf("dcutoff should be > 0");

  // A failure part-way leaves the constructor by exception; release what
  // was made before it so that nothing leaks.
  try {
    cutoff = new float[n];
    dx = new float[n];
    dxalpha = new float[n];
    xalpha = new float[n];
    alpha(mincutoff, xalpha);
    xfilt = new LowPassFilter(num, xalpha, 0);
    alpha(dcutoff, dxalpha);
    dxfilt = new LowPassFilter(num, dxalpha, 0);
  } catch (...) {
    delete xfilt;
    delete[] cutoff;
    delete[] dx;
    delete[] dxalpha;
    delete[] xalpha;
    throw;
  }
}

OneEuroFilter::~OneEuroFilter() {
  if (xfilt != nullptr) {
    delete xfilt;
    xfilt = nullptr;
  }
  if (dxfilt != nullptr) {
    delete dxfilt;
    dxfilt = nullptr;
  }
  free_array(cutoff);
  free_array(dx);
  free_array(dxalpha);
  free_array(xalpha);
}

void OneEuroFilter::initialize() {
  xfilt->initialized = false;
  for (int i = 0; i < num; ++i) {
    xfilt->lastraw[i] = 0.0f;
    xfilt->lastout[i] = 0.0f;
    cutoff[i] = 0.0f;
    dx[i] = 0.0f;
    xalpha[i] = 0.0f;
  }
}

void OneEuroFilter::alpha(float c, float* out) {
  const float a = smoothing_factor(c, freq);
  for (int i = 0; i < num; ++i) out[i] = a;
}

void OneEuroFilter::alpha(float* cutoffs, float* out) {
  for (int i = 0; i < num; ++i) out[i] = smoothing_factor(cutoffs[i], freq);
}

namespace {

// The steps (rate of change, derivative smoothing, cutoff, factor, value
// smoothing, copy back) fused into one pass: elements are independent, so
// this gives the same bits as one pass per step while touching each array
// once. Every working array and both filters' histories end up as the
// step-by-step form leaves them. The primed states are template arguments
// so that the loop has no branches and vectorises.
template <bool XPrimed, bool DPrimed>
void one_euro_step(float* __restrict x, float* __restrict xl_raw, float* __restrict xl_out,
                   float* __restrict xl_res, float* __restrict dl_raw, float* __restrict dl_out,
                   float* __restrict dl_res, const float* __restrict dalpha, float* __restrict xalpha,
                   float* __restrict cutoff, float* __restrict dx, int num, float freq, float mincutoff,
                   float beta) {
  for (int i = 0; i < num; ++i) {
    const float xi = x[i];
    float rate = 0.0f;
    if (XPrimed) rate = (xi - xl_raw[i]) * freq;
    dx[i] = rate;
    float edx = rate;
    if (DPrimed) {
      const float prev = dl_out[i];
      const float step = dalpha[i] * (rate - prev);
      edx = prev + step;
    }
    dl_res[i] = edx;
    dl_raw[i] = rate;
    dl_out[i] = edx;
    const float spread = beta * std::fabs(edx);
    const float c = mincutoff + spread;
    cutoff[i] = c;
    const float a = smoothing_factor(c, freq);
    xalpha[i] = a;
    float out = xi;
    if (XPrimed) {
      const float prev = xl_out[i];
      const float step = a * (xi - prev);
      out = prev + step;
    }
    xl_res[i] = out;
    xl_raw[i] = xi;
    xl_out[i] = out;
    x[i] = out;
  }
}

}  // namespace

void OneEuroFilter::filter(float* x) {
  LowPassFilter& xf = *xfilt;
  LowPassFilter& df = *dxfilt;
  auto step = xf.initialized ? (df.initialized ? one_euro_step<true, true> : one_euro_step<true, false>)
                             : (df.initialized ? one_euro_step<false, true> : one_euro_step<false, false>);
  step(x, xf.lastraw, xf.lastout, xf.result, df.lastraw, df.lastout, df.result, df.alpha, xalpha, cutoff, dx, num,
       freq, mincutoff, beta);
  xf.initialized = true;
  df.initialized = true;
}
