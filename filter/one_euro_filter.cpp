#include "filter/one_euro_filter.h"

#include "filter/one_euro_step.h"
#include "kernels/cpu_features.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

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
  const float a = zol::filter::smoothing_factor(c, freq);
  for (int i = 0; i < num; ++i) out[i] = a;
}

void OneEuroFilter::alpha(float* cutoffs, float* out) {
  for (int i = 0; i < num; ++i) out[i] = zol::filter::smoothing_factor(cutoffs[i], freq);
}

bool OneEuroFilter::retune(float f, float minc, float b, float dc) {
  if (!(f > 0.0f) || !(minc > 0.0f) || !(dc > 0.0f)) return false;
  freq = f;
  mincutoff = minc;
  beta = b;
  dcutoff = dc;
  alpha(dcutoff, dxalpha);
  return true;
}

namespace zol {
namespace filter {

void fill_scalar(Ops* ops) { ops->step = one_euro_step_any; }

const Ops& ops_for(cpu::Level level) {
  static const cpu::LevelTable<Ops> table(fill_scalar, nullptr, fill_avx2, fill_avx512, nullptr);
  return table[level];
}

}  // namespace filter
}  // namespace zol

namespace {

void run_step(OneEuroFilter& f, float* x, std::uint8_t* bytes) {
  LowPassFilter& xf = *f.xfilt;
  LowPassFilter& df = *f.dxfilt;
  zol::filter::StepArrays arrays{x,        xf.lastraw, xf.lastout, xf.result, df.lastraw, df.lastout,
                                 df.result, df.alpha, f.xalpha,   f.cutoff,  f.dx,       f.num,
                                 f.freq,   f.mincutoff, f.beta};
  arrays.bytes = bytes;
  zol::filter::ops_for(zol::cpu::active_level()).step(arrays, xf.initialized, df.initialized);
  xf.initialized = true;
  df.initialized = true;
}

}  // namespace

void OneEuroFilter::filter(float* x) { run_step(*this, x, nullptr); }

void zol::filter::filter_bytes(OneEuroFilter& filter, unsigned char* bytes, float* x) { run_step(filter, x, bytes); }
