#include "platform/ml/thread_policy.h"

#include <algorithm>

namespace zol {
namespace ml {

namespace {

using L = ThreadPolicyLimits;

// A quarter of each new reading: steady enough to ride over one slow
// prediction, quick enough to follow a change in a few.
double smooth(double average, double sample) { return average <= 0.0 ? sample : average + (sample - average) / 4.0; }

// Back to one thread; a failed pool doubles the wait before the next trial.
void drop_pool(ThreadPolicyState& n, bool failed) {
  const int wait = std::max(n.backoff, L::kMinBackoff);
  n.mode = ThreadMode::Single;
  n.until_trial = wait;
  if (failed) n.backoff = std::min(2 * wait, L::kMaxBackoff);
  n.trial_left = 0;
  n.pool_ms = 0.0;
  n.pool_runs = 0;
  n.kept_runs = 0;
  n.late_runs = 0;
  n.recheck = false;
}

int late_count(unsigned history) {
  int count = 0;
  for (int i = 0; i < L::kLateWindow; ++i) count += (history >> i) & 1u;
  return count;
}

bool pool_pays(const ThreadPolicyState& s) { return s.pool_ms < s.single_ms * L::kPays; }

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
          n.pool_ms = 0.0;
        }
        break;
      case ThreadMode::Pool:
        if (n.recheck && !observed.crowded) {
          n.recheck = false;
          n.pool_runs = 0;
          if (!pool_pays(n)) drop_pool(n, true);
        }
        break;
      case ThreadMode::Trial:
        break;  // a crowded moment; the trial waits for room
    }
    return n;
  }

  // The pool. Late against one thread: a worker was held up.
  const bool late = n.single_ms > 0.0 && observed.wall_ms > n.single_ms * L::kLate;
  const bool stalled = late && observed.wall_ms > n.single_ms * L::kStall;
  n.late_runs = (n.late_runs << 1 | (late ? 1u : 0u)) & ((1u << L::kLateWindow) - 1u);
  if (stalled || late_count(n.late_runs) >= L::kLateDrops) {
    drop_pool(n, n.mode == ThreadMode::Trial || n.kept_runs < L::kSettledRuns);
    return n;
  }
  // The average is of the runs on time: the late ones are judged by the
  // rules above. A kept pool's average moves slower than a trial's, so
  // that one slow moment does not outweigh a long run of fast ones.
  if (!late) {
    n.pool_ms = n.mode == ThreadMode::Pool && n.pool_ms > 0.0 ? n.pool_ms + (observed.wall_ms - n.pool_ms) / 8.0
                                                                : smooth(n.pool_ms, observed.wall_ms);
  }
  if (n.mode == ThreadMode::Trial) {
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
    drop_pool(n, true);
    return n;
  }
  if (n.pool_runs >= L::kRecheckEvery) n.recheck = true;
  return n;
}

}  // namespace ml
}  // namespace zol
