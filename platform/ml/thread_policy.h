#ifndef ZOL_PLATFORM_ML_THREAD_POLICY_H
#define ZOL_PLATFORM_ML_THREAD_POLICY_H

// The automatic thread choice of the network: one thread, or the pool
// while it pays. A pure function of its state and of what the last
// prediction showed, so that every decision can be checked without a
// clock.
//
// Why it is needed: the pool's caller waits for every worker at the end of
// each of the network's operators. When the cores are taken by other
// processes, a woken worker may wait a whole scheduler time slice before
// it runs, and a prediction of about a hundred operators then takes
// hundreds of milliseconds instead of five. One thread never waits on
// anyone.
//
// The rules:
// - The pool is used only when the machine has a free core for each of its
//   threads besides the caller (crowded: fewer; checked before every pool
//   prediction). A crowded machine runs the prediction on one thread.
//   A trial starts only on a machine that has also not been busy lately
//   (by its one-minute load): a trial that meets a job between two bursts
//   costs a prediction of hundreds of milliseconds. A kept pool does not
//   look at the past minute, which its own runs fill.
// - Trials: the pool runs a few predictions; it is kept when their mean
//   beats one thread's time by a margin, else dropped. While it is kept,
//   the mean of its last few predictions is watched the same way, and one
//   thread's time is measured again now and then so the comparison stays
//   fair. In that mean a late prediction (well over one thread's time)
//   counts as just late: even an idle machine (or the host of a virtual
//   one) holds the pool up now and then, often twice in a row, and
//   dropping it for each such moment would give away most of its gain,
//   while a machine that has become busy makes nearly every pool
//   prediction late and the mean follows within a few.
// - A stall (a prediction several times one thread's: a worker lost a
//   whole time slice) drops the pool at once.
// - After a drop the next trial waits a number of predictions that doubles
//   with each failed trial or early drop (up to a cap) and falls back to
//   the minimum only after the pool has been kept for a long run: no
//   flapping. A pool that had settled in before it was dropped is tried
//   again soon, and halves the wait after the next failure.
// - Predictions right after a runtime is built (cold caches, first-touch
//   page faults) are not counted.

namespace zol {
namespace ml {

enum class ThreadMode : int {
  Single = 0,  // one thread, counting down to the next trial
  Trial = 1,   // the pool on probation
  Pool = 2,    // the pool, kept
};

struct ThreadPolicyState {
  ThreadMode mode = ThreadMode::Single;
  double single_ms = 0.0;  // smoothed one-thread prediction time; 0 unknown
  double pool_ms = 0.0;    // mean of the window below; 0 while it is empty
  int trial_left = 0;      // pool predictions left in the trial
  int trial_late = 0;      // late pool predictions in the trial so far
  int until_trial = 0;     // one-thread predictions left before the next trial
  int backoff = 0;         // the wait after the next drop; 0 is the minimum
  int pool_runs = 0;       // pool predictions since one thread was last measured
  int kept_runs = 0;       // pool predictions since the last drop
  // The last pool predictions of this trial or stay (each at most kLate
  // times one thread's time), oldest first once full.
  double window[8] = {};
  int window_count = 0;
  int window_next = 0;
  bool recheck = false;    // the next prediction measures one thread while the pool is kept
};

struct ThreadObservation {
  bool on_pool = false;   // where the prediction ran
  double wall_ms = 0.0;   // how long it took
  bool crowded = false;   // too few free cores for the pool when it started
  bool cold = false;      // the first prediction on a newly built runtime
};

// Tunables, with the reason for each.
struct ThreadPolicyLimits {
  // A pool prediction this much slower than one thread is late: the pool
  // at its best is 10-20 % faster, so 1.3x means a worker was held up.
  static constexpr double kLate = 1.3;
  // A late prediction counts as just late in the pool's mean, so that one
  // moment's hold-up weighs no more than that; the pool is dropped at once
  // by a stall: kStall times one thread's time (on an idle two-core
  // virtual machine a pool prediction reaches 3-7x now and then, in
  // pairs; one that has lost a time slice per operator takes 20-100x).
  static constexpr double kStall = 8.0;
  // The pool is kept only while the mean of its last kWindow predictions
  // is this far below one thread's time: a smaller gain is within the
  // noise and costs twice the CPU. A pair of late predictions among eight
  // fast ones keeps the pool; mostly late ones drop it within a few.
  static constexpr double kPays = 0.95;
  static constexpr int kWindow = 8;
  // A trial is long enough for a pair of late predictions (the common
  // hold-up) not to sink a pool that pays by 30 %, and ends at its third
  // late one.
  static constexpr int kTrialLength = 6;
  static constexpr int kTrialLateRuns = 3;
  // One-thread predictions before the first trial (at 9 to 15 runs a
  // second: well under a second), and the first wait after a drop.
  static constexpr int kFirstTrial = 3;
  static constexpr int kMinBackoff = 30;
  // The longest wait between trials: about two minutes of predictions.
  static constexpr int kMaxBackoff = 1920;
  // While the pool is kept, one thread is timed again after this many.
  static constexpr int kRecheckEvery = 64;
  // The pool kept this long has proven itself: the wait starts over.
  static constexpr int kProvenRuns = 512;
  // A kept pool dropped after this many runs had settled in: its drop
  // was a moment's hold-up, so the next trial comes after kSettledWait
  // predictions, and the wait after the next failure is halved.
  static constexpr int kSettledRuns = 32;
  static constexpr int kSettledWait = 10;
};

// The state before the first prediction: one thread, with a trial soon.
ThreadPolicyState initial_thread_state();

// Whether the next prediction runs on the pool: in Trial mode on a machine
// neither crowded nor busy lately, in Pool mode on a machine not crowded
// unless one thread is due to be re-measured.
bool wants_pool(const ThreadPolicyState& state, bool crowded, bool busy_lately);

// The state after a prediction.
ThreadPolicyState next_thread_state(const ThreadPolicyState& state, const ThreadObservation& observed);

}  // namespace ml
}  // namespace zol

#endif
