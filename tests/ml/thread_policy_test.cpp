// The automatic thread choice as a pure function: each case is a state and
// one observation, or a simulated machine over many predictions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ml/thread_policy.h"

namespace {

using zol::ml::initial_thread_state;
using zol::ml::next_thread_state;
using zol::ml::ThreadMode;
using zol::ml::ThreadObservation;
using zol::ml::ThreadPolicyLimits;
using zol::ml::ThreadPolicyState;
using zol::ml::wants_pool;

ThreadObservation single(double ms, bool crowded = false) {
  ThreadObservation o;
  o.wall_ms = ms;
  o.crowded = crowded;
  return o;
}
ThreadObservation pool(double ms) {
  ThreadObservation o;
  o.on_pool = true;
  o.wall_ms = ms;
  return o;
}
ThreadObservation cold(ThreadObservation o) {
  o.cold = true;
  return o;
}

ThreadPolicyState state(ThreadMode mode, double single_ms, double pool_ms) {
  ThreadPolicyState s = initial_thread_state();
  s.mode = mode;
  s.single_ms = single_ms;
  s.pool_ms = pool_ms;
  if (mode == ThreadMode::Pool) {
    // A kept pool has a full window of predictions at its mean.
    for (double& ms : s.window) ms = pool_ms;
    s.window_count = ThreadPolicyLimits::kWindow;
  }
  s.until_trial = mode == ThreadMode::Single ? 5 : 0;
  s.trial_left = mode == ThreadMode::Trial ? ThreadPolicyLimits::kTrialLength : 0;
  return s;
}

ThreadPolicyState with(ThreadPolicyState s, void (*change)(ThreadPolicyState&)) {
  change(s);
  return s;
}

struct Case {
  std::string name;
  ThreadPolicyState before;
  ThreadObservation observed;
  ThreadMode mode;
  int until_trial;  // -1: not checked
  int backoff;      // -1: not checked
  double single_ms;  // <0: not checked
};

TEST(ThreadPolicy, OneObservationAtATime) {
  constexpr int kMin = ThreadPolicyLimits::kMinBackoff;
  const std::vector<Case> cases = {
      {"a cold first run teaches nothing", initial_thread_state(), cold(single(40)), ThreadMode::Single,
       ThreadPolicyLimits::kFirstTrial, 0, 0.0},
      {"one-thread runs count down to a trial", state(ThreadMode::Single, 10, 0), single(10), ThreadMode::Single, 4,
       -1, 10.0},
      {"the last one starts the trial",
       with(state(ThreadMode::Single, 10, 0), [](ThreadPolicyState& s) { s.until_trial = 1; }), single(10),
       ThreadMode::Trial, 0, -1, 10.0},
      {"no trial before one thread has been timed on a free machine",
       with(state(ThreadMode::Single, 0, 0), [](ThreadPolicyState& s) { s.until_trial = 1; }), single(30, true),
       ThreadMode::Single, 0, -1, 0.0},
      {"a crowded one-thread run leaves the average alone", state(ThreadMode::Single, 10, 0), single(40, true),
       ThreadMode::Single, 4, -1, 10.0},
      {"one stalled run moves the average by a quarter at most", state(ThreadMode::Single, 10, 0), single(1000),
       ThreadMode::Single, 4, -1, 12.5},
      {"a crowded moment holds the trial", state(ThreadMode::Trial, 10, 0), single(10, true), ThreadMode::Trial, -1,
       -1, 10.0},
      {"a stalled pool run drops the pool and doubles the wait", state(ThreadMode::Trial, 10, 0), pool(90),
       ThreadMode::Single, kMin, 2 * kMin, 10.0},
      {"one late trial run does not end the trial", state(ThreadMode::Trial, 10, 0), pool(13.5), ThreadMode::Trial,
       -1, 0, 10.0},
      {"a trial with one late run keeps a pool that pays",
       with(state(ThreadMode::Trial, 10, 0),
            [](ThreadPolicyState& s) {
              s.trial_left = 1;
              s.trial_late = 1;
              s.window[0] = 8.5, s.window[1] = 13, s.window[2] = s.window[3] = s.window[4] = 8.5;
              s.window_count = s.window_next = 5;
            }),
       pool(8.5), ThreadMode::Pool, -1, 0, 10.0},
      {"a second late trial run does not end the trial",
       with(state(ThreadMode::Trial, 10, 0),
            [](ThreadPolicyState& s) {
              s.trial_left = 4;
              s.trial_late = 1;
              s.window[0] = 13, s.window[1] = 6;
              s.window_count = s.window_next = 2;
            }),
       pool(14), ThreadMode::Trial, -1, 0, 10.0},
      {"a trial with a pair of late runs keeps a pool that pays by 30 %",
       with(state(ThreadMode::Trial, 10, 0),
            [](ThreadPolicyState& s) {
              s.trial_left = 1;
              s.trial_late = 2;
              s.window[0] = 7, s.window[1] = 13, s.window[2] = 13, s.window[3] = s.window[4] = 7;
              s.window_count = s.window_next = 5;
            }),
       pool(7), ThreadMode::Pool, -1, 0, 10.0},
      {"a third late trial run ends the trial",
       with(state(ThreadMode::Trial, 10, 0),
            [](ThreadPolicyState& s) {
              s.trial_left = 3;
              s.trial_late = 2;
              s.window[0] = 13, s.window[1] = 7, s.window[2] = 13;
              s.window_count = s.window_next = 3;
            }),
       pool(14), ThreadMode::Single, kMin, 2 * kMin, 10.0},
      {"one late run does not drop a kept pool", state(ThreadMode::Pool, 10, 8), pool(20), ThreadMode::Pool, -1, 0,
       10.0},
      {"two late runs in a row do not either",
       with(state(ThreadMode::Pool, 10, 8),
            [](ThreadPolicyState& s) {
              s.window[0] = 13;
              s.window_next = 1;
            }),
       pool(14), ThreadMode::Pool, -1, 0, 10.0},
      {"a third late run among the last eight drops it",
       with(state(ThreadMode::Pool, 10, 8),
            [](ThreadPolicyState& s) {
              s.window[0] = s.window[1] = 13;
              s.window_next = 2;
            }),
       pool(14), ThreadMode::Single, kMin, 2 * kMin, 10.0},
      {"late runs that have left the window no longer count",
       with(state(ThreadMode::Pool, 10, 8),
            [](ThreadPolicyState& s) {
              s.window[0] = s.window[1] = 13;
              s.window_next = 0;  // the oldest: the next run replaces it
            }),
       pool(14), ThreadMode::Pool, -1, 0, 10.0},
      {"a stalled run drops a kept pool at once", state(ThreadMode::Pool, 10, 8), pool(90), ThreadMode::Single, kMin,
       2 * kMin, 10.0},
      {"the wait keeps doubling",
       with(state(ThreadMode::Pool, 10, 8), [](ThreadPolicyState& s) { s.backoff = 4 * kMin; }), pool(90),
       ThreadMode::Single, 4 * kMin, 8 * kMin, -1},
      {"up to its cap",
       with(state(ThreadMode::Pool, 10, 8),
            [](ThreadPolicyState& s) { s.backoff = ThreadPolicyLimits::kMaxBackoff; }),
       pool(90), ThreadMode::Single, ThreadPolicyLimits::kMaxBackoff, ThreadPolicyLimits::kMaxBackoff, -1},
      {"a pool that had settled in is tried again soon and halves the wait",
       with(state(ThreadMode::Pool, 10, 8),
            [](ThreadPolicyState& s) {
              s.backoff = 4 * kMin;
              s.kept_runs = ThreadPolicyLimits::kSettledRuns;
            }),
       pool(90), ThreadMode::Single, ThreadPolicyLimits::kSettledWait, 2 * kMin, -1},
      {"one slow run does not outweigh a kept pool's fast ones", state(ThreadMode::Pool, 8, 6), pool(10),
       ThreadMode::Pool, -1, -1, 8.0},
      {"a cold pool run is not late", state(ThreadMode::Trial, 10, 0), cold(pool(50)), ThreadMode::Trial, -1, -1,
       10.0},
      {"a trial that pays keeps the pool",
       with(state(ThreadMode::Trial, 10, 8), [](ThreadPolicyState& s) { s.trial_left = 1; }), pool(8),
       ThreadMode::Pool, -1, 0, 10.0},
      {"a trial that gains too little is dropped",
       with(state(ThreadMode::Trial, 10, 9.8), [](ThreadPolicyState& s) { s.trial_left = 1; }), pool(9.8),
       ThreadMode::Single, kMin, 2 * kMin, 10.0},
      {"a kept pool whose average drifts up to one thread's is dropped", state(ThreadMode::Pool, 10, 9.4), pool(12),
       ThreadMode::Single, kMin, 2 * kMin, 10.0},
      {"a re-measured one thread that is now as fast drops the pool",
       with(state(ThreadMode::Pool, 10, 9.2), [](ThreadPolicyState& s) { s.recheck = true; }), single(8),
       ThreadMode::Single, kMin, 2 * kMin, 9.5},
      {"a re-measured one thread still slower keeps the pool",
       with(state(ThreadMode::Pool, 10, 8), [](ThreadPolicyState& s) { s.recheck = true; }), single(10),
       ThreadMode::Pool, -1, -1, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThreadPolicyState after = next_thread_state(c.before, c.observed);
    EXPECT_EQ(after.mode, c.mode);
    if (c.until_trial >= 0) {
      EXPECT_EQ(after.until_trial, c.until_trial);
    }
    if (c.backoff >= 0) {
      EXPECT_EQ(after.backoff, c.backoff);
    }
    if (c.single_ms >= 0) {
      EXPECT_DOUBLE_EQ(after.single_ms, c.single_ms);
    }
  }
}

TEST(ThreadPolicy, WhereTheNextPredictionRuns) {
  struct Row {
    ThreadMode mode;
    bool recheck, crowded, busy_lately, pool;
  };
  const Row rows[] = {
      {ThreadMode::Single, false, false, false, false}, {ThreadMode::Trial, false, false, false, true},
      {ThreadMode::Trial, false, true, false, false},   {ThreadMode::Trial, false, false, true, false},
      {ThreadMode::Pool, false, false, false, true},    {ThreadMode::Pool, false, false, true, true},
      {ThreadMode::Pool, false, true, false, false},    {ThreadMode::Pool, true, false, false, false},
  };
  for (const Row& r : rows) {
    ThreadPolicyState s = state(r.mode, 10, 8);
    s.recheck = r.recheck;
    EXPECT_EQ(wants_pool(s, r.crowded, r.busy_lately), r.pool) << "mode " << int(r.mode) << " recheck " << r.recheck
                                                               << " crowded " << r.crowded << " busy lately "
                                                               << r.busy_lately;
  }
}

// A simulated machine: one thread takes single_ms, the pool pool_ms; the
// first run of each runtime is cold. Returns how many predictions ran on
// the pool and how often the choice changed.
struct Simulated {
  int on_pool = 0;
  int switches = 0;
  int last_pool = -1;  // the last prediction on the pool
  ThreadPolicyState last;
};
Simulated simulate(int predictions, double single_ms, double (*pool_ms)(int), bool (*crowded)(int)) {
  Simulated run;
  ThreadPolicyState s = initial_thread_state();
  bool single_cold = true, pool_cold = true, previous = false;
  for (int i = 0; i < predictions; ++i) {
    const bool busy = crowded(i);
    const bool use = wants_pool(s, busy, false);
    ThreadObservation o = use ? pool(pool_ms(i)) : single(busy ? 3 * single_ms : single_ms, busy);
    bool& was_cold = use ? pool_cold : single_cold;
    o.cold = was_cold;
    was_cold = false;
    s = next_thread_state(s, o);
    run.on_pool += use ? 1 : 0;
    if (use) run.last_pool = i;
    run.switches += (i > 0 && use != previous) ? 1 : 0;
    previous = use;
  }
  run.last = s;
  return run;
}

TEST(ThreadPolicy, APoolThatPaysIsKept) {
  const Simulated run = simulate(5000, 10.0, [](int) { return 8.5; }, [](int) { return false; });
  EXPECT_EQ(run.last.mode, ThreadMode::Pool);
  // Everything but the first runs and one re-measurement in 65.
  EXPECT_GT(run.on_pool, 5000 - 5000 / 60 - 10);
}

TEST(ThreadPolicy, APoolThatIsAlwaysLateIsTriedRarelyAndLessOften) {
  const Simulated run = simulate(20000, 10.0, [](int) { return 40.0; }, [](int) { return false; });
  EXPECT_EQ(run.last.mode, ThreadMode::Single);
  // Trials after 3, 30, 60, 120, ..., 1920, 1920, ... predictions: 17 in
  // 20000, three late runs each (the very first pool run is cold and does
  // not count).
  EXPECT_LE(run.on_pool, 3 * 17 + 1);
  EXPECT_EQ(run.last.backoff, ThreadPolicyLimits::kMaxBackoff);
}

TEST(ThreadPolicy, APoolThatGainsNothingDoesNotFlap) {
  const Simulated run = simulate(20000, 10.0, [](int i) { return i % 2 ? 9.0 : 10.8; }, [](int) { return false; });
  // Each trial costs six runs, and trials come ever more rarely: 17 in
  // 20000 predictions, as for a late pool.
  EXPECT_LE(run.on_pool, ThreadPolicyLimits::kTrialLength * 17 + 1);
  EXPECT_LE(run.switches, 2 * 17);
}

TEST(ThreadPolicy, ACrowdedMachineNeverGetsThePool) {
  const Simulated run = simulate(5000, 10.0, [](int) { return 8.0; }, [](int i) { return i >= 100; });
  EXPECT_EQ(run.last_pool, 99);  // on the pool early, never once the load came
  // Back on the pool as soon as the load goes, without a new trial.
  const Simulated freed = simulate(5000, 10.0, [](int) { return 8.0; }, [](int i) { return i >= 100 && i < 200; });
  EXPECT_EQ(freed.last.mode, ThreadMode::Pool);
  EXPECT_GT(freed.on_pool, 5000 - 100 - 5000 / 60 - 10);
}

TEST(ThreadPolicy, AnIdleMachinesSlowMomentsKeepThePoolMostOfTheTime) {
  // The pool at 8.5 against one thread's 10, with a late run every 17
  // predictions and a stall every 150: each stall costs one short wait,
  // and the lone late runs cost nothing.
  const Simulated run = simulate(
      6000, 10.0, [](int i) { return i % 150 == 75 ? 90.0 : i % 17 == 0 ? 14.0 : 8.5; }, [](int) { return false; });
  EXPECT_GT(run.on_pool, 6000 * 7 / 10);
  EXPECT_EQ(run.last.backoff, 0);
}

TEST(ThreadPolicy, APoolThatTurnsLateIsLeftAfterThreeRuns) {
  // The load comes at prediction 1000 and stays; the pool is then late but
  // never stalled. The same first 1000 predictions alone tell how many
  // pool runs came before it.
  const Simulated before = simulate(1000, 10.0, [](int) { return 8.0; }, [](int) { return false; });
  const Simulated run =
      simulate(6000, 10.0, [](int i) { return i < 1000 ? 8.0 : 14.0; }, [](int) { return false; });
  EXPECT_EQ(run.last.mode, ThreadMode::Single);
  // Three late runs end the kept pool, which had settled in, so the first
  // wait is short (10); then each trial costs three late runs, and the
  // waits after them double: 30, 60, ..., 1920 (3820 in all).
  EXPECT_LE(run.on_pool - before.on_pool, 3 + 3 * 8);
}

TEST(ThreadPolicy, AProvenPoolStartsTheWaitAfresh) {
  ThreadPolicyState s = state(ThreadMode::Pool, 10, 8);
  s.backoff = 8 * ThreadPolicyLimits::kMinBackoff;
  // The kept runs and the re-measurements of one thread among them.
  for (int i = 0; i < ThreadPolicyLimits::kProvenRuns + ThreadPolicyLimits::kProvenRuns / 32; ++i) {
    s = wants_pool(s, false, false) ? next_thread_state(s, pool(8)) : next_thread_state(s, single(10));
  }
  EXPECT_EQ(s.mode, ThreadMode::Pool);
  EXPECT_EQ(s.backoff, 0);
}

}  // namespace
