#ifndef ZOL_FILTER_ONE_EURO_FILTER_H
#define ZOL_FILTER_ONE_EURO_FILTER_H

// Vector one-euro filter: each element of an array is smoothed on its own
// with a cutoff that rises with its rate of change, so slow drifts are
// steadied and fast moves pass with little lag. Samples arrive at the fixed
// rate `freq`; no time stamps are read.

// First-order exponential smoother over `num` floats. The factors are
// borrowed and read afresh at every call.
class LowPassFilter {
 public:
  // The third argument is accepted for compatibility and has no effect.
  LowPassFilter(int num, float* alpha, float unused);
  ~LowPassFilter();
  LowPassFilter(const LowPassFilter&) = delete;
  LowPassFilter& operator=(const LowPassFilter&) = delete;

  // One step over num floats at x. The first call passes x through. Returns
  // `result`, owned here and valid until the next call.
  float* filter(float* x);

  int num;
  float* lastraw = nullptr;
  float* alpha;
  float* lastout = nullptr;
  float* result = nullptr;
  bool initialized = false;
};

class OneEuroFilter {
 public:
  // Bad arguments are reported on standard output and construction carries
  // on; a negative num fails in the first allocation.
  OneEuroFilter(int num, float freq, float mincutoff, float beta, float dcutoff);
  ~OneEuroFilter();
  OneEuroFilter(const OneEuroFilter&) = delete;
  OneEuroFilter& operator=(const OneEuroFilter&) = delete;

  // Unprimes the value filter so that the next call passes its input
  // through. The derivative filter keeps its history.
  void initialize();
  // One step: replaces the num floats at x with their filtered values.
  // Allocates nothing.
  void filter(float* x);
  // Smoothing factor for cutoff frequency c into all num elements of out.
  void alpha(float cutoff, float* out);
  // Element-wise smoothing factors for the cutoffs in `cutoffs`.
  void alpha(float* cutoffs, float* out);
  // Replaces the rate and the three cutoff parameters between steps and
  // refills the derivative factors for them; both filters keep their
  // histories, so the next step continues from where the last one left.
  // Returns false, changing nothing, unless freq, mincutoff and dcutoff
  // are all above 0. Allocates nothing.
  bool retune(float freq, float mincutoff, float beta, float dcutoff);

  int num;
  float freq;
  float beta;
  float mincutoff;
  float dcutoff;
  float* cutoff = nullptr;
  float* dx = nullptr;
  float* dxalpha = nullptr;
  float* xalpha = nullptr;
  LowPassFilter* xfilt = nullptr;
  LowPassFilter* dxfilt = nullptr;
};

namespace zol {
namespace filter {

// One step of `filter` on bytes: x[i] = bytes[i] / 255, filter.filter(x),
// then bytes[i] = x[i] x 255 truncated and pinned to 0..255 (NaN to 0), as
// zol::float32_to_uint8 does, in one pass over all the arrays. x and bytes
// hold filter.num elements each; x ends up with the filtered values.
// Allocates nothing.
void filter_bytes(OneEuroFilter& filter, unsigned char* bytes, float* x);

}  // namespace filter
}  // namespace zol

#endif
