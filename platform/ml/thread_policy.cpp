#include "platform/ml/thread_policy.h"

#include <algorithm>

namespace zol {
namespace ml {

namespace {

using L = ThreadPolicyLimits;

// A quarter of each new reading: steady enough to ride over one slow
// prediction, quick enough to follow a change in a few.
double smooth(double average, double sample) { return average <= 0.0 ? sample : average + (sample - average) / 4.0; }

// Back to one thread. A failed pool waits the current back-off and
// doubles it; a pool that had settled in is tried again soon and halves it.
void drop_pool(ThreadPolicyState& n, bool failed) {
  n.mode = ThreadMode::Single;
  if (failed) {
    const int wait = std::max(n.backoff, L::kMinBackoff);
    n.until_trial = wait;
    n.backoff = std::min(2 * wait, L::kMaxBackoff);
  } else {
    n.until_trial = L::kSettledWait;
    n.backoff = n.backoff / 2 < L::kMinBackoff ? 0 : n.backoff / 2;
  }
  n.trial_left = 0;
  n.pool_ms = 0.0;
  n.pool_runs = 0;
  n.kept_runs = 0;
  n.window_count = 0;
  n.window_next = 0;
  n.recheck = false;
}

// Adds a pool prediction to the window and returns the window's mean.
double add_to_window(ThreadPolicyState& n, double ms) {
  static_assert(sizeof(n.window) / sizeof(n.window[0]) == L::kWindow, "window size");
  n.window[n.window_next] = ms;
  n.window_next = (n.window_next + 1) % L::kWindow;
  if (n.window_count < L::kWindow) n.window_count += 1;
  double sum = 0.0;
  for (int i = 0; i < n.window_count; ++i) sum += n.window[i];
  return sum / n.window_count;
}

bool pool_pays(const ThreadPolicyState& s) { return s.pool_ms < s.single_ms * L::kPays; }

// A kept pool that had run long enough before its drop for the drop to be a
// moment's hold-up rather than a failure.
bool settled(const ThreadPolicyState& s) { return s.mode == ThreadMode::Pool && s.kept_runs >= L::kSettledRuns; }

}  // namespace

ThreadPolicyState initial_thread_state() {
  ThreadPolicyState state;
  state.until_trial = L::kFirstTrial;
  return state;
}

bool wants_pool(const ThreadPolicyState& state, bool crowded, bool busy_lately) {
  if (crowded) return false;
  if (state.mode == ThreadMode::Trial) return !busy_lately;
  return state.mode == ThreadMode::Pool && !state.recheck;
}

ThreadPolicyState next_thread_state(const ThreadPolicyState& state, const ThreadObservation& observed) {
  ThreadPolicyState n = state;
  if (observed.cold) return n;

  if (!observed.on_pool) {
    // One thread. Its time counts only on a machine with room: a crowded
    // one stretches it and would flatter the pool.
    if (!observed.crowded) {
      // One stalled reading moves the average at most by a quarter of itself.
      const double sample = n.single_ms > 0.0 ? std::min(observed.wall_ms, 2.0 * n.single_ms) : observed.wall_ms;
      n.single_ms = smooth(n.single_ms, sample);
    }
    switch (n.mode) {
      case ThreadMode::Single:
        if (n.until_trial > 0) n.until_trial -= 1;
        if (n.until_trial == 0 && n.single_ms > 0.0) {
          n.mode = ThreadMode::Trial;
          n.trial_left = L::kTrialLength;
          n.trial_late = 0;
          n.pool_ms = 0.0;
          n.window_count = 0;
          n.window_next = 0;
        }
        break;
      case ThreadMode::Pool:
        if (n.recheck && !observed.crowded) {
          n.recheck = false;
          n.pool_runs = 0;
          if (!pool_pays(n)) drop_pool(n, !settled(n));
        }
        break;
      case ThreadMode::Trial:
        break;  // a crowded moment; the trial waits for room
    }
    return n;
  }

  // The pool. A stall drops it at once; a late run counts as just late.
  const bool was_settled = settled(n);  // before this run is counted
  if (n.single_ms > 0.0 && observed.wall_ms > n.single_ms * L::kStall) {
    drop_pool(n, !was_settled);
    return n;
  }
  const double late = n.single_ms * L::kLate;
  n.pool_ms = add_to_window(n, n.single_ms > 0.0 ? std::min(observed.wall_ms, late) : observed.wall_ms);
  if (n.mode == ThreadMode::Trial) {
    if (n.single_ms > 0.0 && observed.wall_ms > late && ++n.trial_late >= L::kTrialLateRuns) {
      drop_pool(n, true);
      return n;
    }
    n.trial_left -= 1;
    if (n.trial_left > 0) return n;
    if (!pool_pays(n)) {
      drop_pool(n, true);
      return n;
    }
    n.mode = ThreadMode::Pool;
    n.pool_runs = 0;
    n.kept_runs = 0;
    return n;
  }
  if (n.mode != ThreadMode::Pool) return n;  // a pool run while Single: nothing to learn
  n.pool_runs += 1;
  n.kept_runs += 1;
  if (n.kept_runs >= L::kProvenRuns) n.backoff = 0;
  if (!pool_pays(n)) {
    drop_pool(n, !was_settled);
    return n;
  }
  if (n.pool_runs >= L::kRecheckEvery) n.recheck = true;
  return n;
}

}  // namespace ml
}  // namespace zol
