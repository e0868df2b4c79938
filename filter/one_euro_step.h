#ifndef ZOL_FILTER_ONE_EURO_STEP_H
#define ZOL_FILTER_ONE_EURO_STEP_H

// The one-euro step as a loop over plain arrays, compiled once per
// instruction-set level (each including file keeps its own static copy).

#include <cmath>
#include <cstdint>

#include "kernels/convert.h"
#include "kernels/cpu_features.h"

namespace zol {
namespace filter {

// 2 x 3.141593 in single precision: bit pattern 0x40C90FDC = 6.28318596,
// one unit in the last place above 6.2831855 (0x40C90FDB, the float
// nearest to 2 pi). Results are tuned to this exact value.
constexpr float kTwoPi = 0x1.921fb8p+2f;

// 1 / (1 + tau / Te) with tau = 1 / (2 pi c) and Te = 1 / freq, written as
// w / (w + freq); each operation rounds on its own.
static inline float smoothing_factor(float cutoff, float freq) {
  const float w = cutoff * kTwoPi;
  return w / (w + freq);
}

struct StepArrays {
  float* x;
  float* xl_raw;
  float* xl_out;
  float* xl_res;
  float* dl_raw;
  float* dl_out;
  float* dl_res;
  const float* dalpha;
  float* xalpha;
  float* cutoff;
  float* dx;
  int num;
  float freq, mincutoff, beta;
  // Null for a step on x as it is. Otherwise x is filled from these bytes
  // (value / 255) first, and the filtered values go back to them (x 255,
  // truncated and pinned to 0..255) as well as to x.
  std::uint8_t* bytes = nullptr;
};

// The steps (rate of change, derivative smoothing, cutoff, factor, value
// smoothing, copy back) fused into one pass: elements are independent, so
// this gives the same bits as one pass per step while touching each array
// once. Every working array and both filters' histories end up as the
// step-by-step form leaves them. The primed states are template arguments
// so that the loop has no branches and vectorises.
// With Bytes, the conversions from and to the bytes are part of the same
// pass, so the bytes and x are touched once.
template <bool XPrimed, bool DPrimed, bool Bytes>
static void one_euro_step(float* __restrict x, float* __restrict xl_raw, float* __restrict xl_out,
                   float* __restrict xl_res, float* __restrict dl_raw, float* __restrict dl_out,
                   float* __restrict dl_res, const float* __restrict dalpha, float* __restrict xalpha,
                   float* __restrict cutoff, float* __restrict dx, std::uint8_t* __restrict bytes, int num,
                   float freq, float mincutoff, float beta) {
  for (int i = 0; i < num; ++i) {
    const float xi = Bytes ? static_cast<float>(bytes[i]) / 255.0f : x[i];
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
    if (Bytes) {
      // zol::float32_to_uint8's rule, written without branches so that the
      // loop still vectorises: NaN fails the first test.
      const float product = out * 255.0f;
      const float low = product > 0.0f ? product : 0.0f;
      const float pinned = low >= 255.0f ? 255.0f : low;
      bytes[i] = static_cast<std::uint8_t>(static_cast<int>(pinned));
    }
  }
}

template <bool XPrimed, bool DPrimed, bool Bytes>
static void one_euro_step(const StepArrays& s) {
  one_euro_step<XPrimed, DPrimed, Bytes>(s.x, s.xl_raw, s.xl_out, s.xl_res, s.dl_raw, s.dl_out, s.dl_res, s.dalpha,
                                         s.xalpha, s.cutoff, s.dx, s.bytes, s.num, s.freq, s.mincutoff, s.beta);
}

template <bool Bytes>
static inline void one_euro_step_primed(const StepArrays& s, bool x_primed, bool d_primed) {
  if (x_primed && d_primed) {
    one_euro_step<true, true, Bytes>(s);
  } else if (x_primed) {
    one_euro_step<true, false, Bytes>(s);
  } else if (d_primed) {
    one_euro_step<false, true, Bytes>(s);
  } else {
    one_euro_step<false, false, Bytes>(s);
  }
}

// One step with the primed states known at run time.
static inline void one_euro_step_any(const StepArrays& s, bool x_primed, bool d_primed) {
  if (s.bytes != nullptr) {
    one_euro_step_primed<true>(s, x_primed, d_primed);
  } else {
    one_euro_step_primed<false>(s, x_primed, d_primed);
  }
}

// The step's table per level: the loop above compiled with each level's
// flags. Wider vectors pay here (the step divides once per element); SSE4.1
// adds nothing the scalar build's SSE2 lacks, so it keeps the scalar step.
struct Ops {
  void (*step)(const StepArrays& s, bool x_primed, bool d_primed);
};

void fill_scalar(Ops* ops);
void fill_avx2(Ops* ops);
void fill_avx512(Ops* ops);

// The table entry for a level (not checked against the CPU).
const Ops& ops_for(cpu::Level level);

}  // namespace filter
}  // namespace zol

#endif
