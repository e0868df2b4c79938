#include "filter/one_euro_filter.h"

#include "filter/one_euro_step.h"
#include "kernels/cpu_features.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The step streams through up to ten of these arrays at once. Plain new[]
// puts every large array at the same offset within its 4 kB page, so that
// element i of all of them falls into one set of the first-level cache and
// loads wait on stores to other arrays at the same page offset: the step
// ran 2.5x slower than with the arrays apart. Each array therefore starts
// on a cache line of its own within the page, the next array kLineStride
// lines further on.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kLine = 64;
constexpr unsigned kLineStride = 5;
constexpr unsigned kOffsets = 12;  // kOffsets * kLineStride lines fit in a page

std::atomic<unsigned> g_next_offset{0};

float* new_floats(int n) {
  if (n < 0) throw std::bad_array_new_length();
  const std::size_t offset = kLine * (1 + kLineStride * (g_next_offset.fetch_add(1) % kOffsets));
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
  // From a page-aligned block; the block's address is kept just before
  // the array for the release.
  void* block = ::operator new(offset + bytes, std::align_val_t(kPage));
  unsigned char* start = static_cast<unsigned char*>(block) + offset;
  std::memcpy(start - sizeof block, &block, sizeof block);
  return reinterpret_cast<float*>(start);
}

void free_floats(float*& p) {
  if (p == nullptr) return;
  void* block = nullptr;
  std::memcpy(&block, reinterpret_cast<unsigned char*>(p) - sizeof block, sizeof block);
  ::operator delete(block, std::align_val_t(kPage));
  p = nullptr;
}

}  // namespace

LowPassFilter::LowPassFilter(int n, float* factors, float /*unused*/) : num(n), alpha(factors) {
  lastraw = new_floats(n);
  lastout = new_floats(n);
  result = new_floats(n);
  for (int i = 0; i < n; ++i) {
    lastraw[i] = 0.0f;
    lastout[i] = 0.0f;
  }
}

LowPassFilter::~LowPassFilter() {
  free_floats(lastraw);
  free_floats(lastout);
  free_floats(result);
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
    cutoff = new_floats(n);
    dx = new_floats(n);
    dxalpha = new_floats(n);
    xalpha = new_floats(n);
    alpha(mincutoff, xalpha);
    xfilt = new LowPassFilter(num, xalpha, 0);
    alpha(dcutoff, dxalpha);
    dxfilt = new LowPassFilter(num, dxalpha, 0);
  } catch (...) {
    delete xfilt;
    free_floats(cutoff);
    free_floats(dx);
    free_floats(dxalpha);
    free_floats(xalpha);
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
  free_floats(cutoff);
  free_floats(dx);
  free_floats(dxalpha);
  free_floats(xalpha);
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
