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
// - Trials: the pool runs a few predictions; it is kept when their
//   average beats one thread's by a margin, else dropped.
// - The pool is dropped by a stall (a prediction several times one
//   thread's: a worker lost a whole time slice) or by a second late
//   prediction (well over one thread's time) within a few: even an idle machine
//   holds the pool up now and then, and dropping it for each such moment
//   would give away most of its gain, while a machine that has become busy
//   makes nearly every pool prediction late. While the pool is kept, its
//   average is watched, and one thread's time is measured again now and
//   then so the comparison stays fair.
// - After a drop the next trial waits a number of predictions that doubles
//   with each failed trial or early drop (up to a cap) and falls back to
//   the minimum only after the pool has been kept for a long run: no
//   flapping. A pool that had settled in before it was dropped does not
//   lengthen the wait.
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
  double pool_ms = 0.0;    // smoothed pool prediction time of this trial or stay; 0 unknown
  int trial_left = 0;      // pool predictions left in the trial
  int until_trial = 0;     // one-thread predictions left before the next trial
  int backoff = 0;         // the wait after the next drop; 0 is the minimum
  int pool_runs = 0;       // pool predictions since one thread was last measured
  int kept_runs = 0;       // pool predictions since the last drop
  unsigned late_runs = 0;  // the last pool predictions, newest in bit 0: 1 late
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
  // The pool is dropped by this many late predictions among the last
  // kLateWindow, or by one stall: kStall times one thread's time (on an
  // idle two-core machine the pool's worst predictions reach 3-4x).
  static constexpr int kLateDrops = 2;
  static constexpr int kLateWindow = 4;
  static constexpr double kStall = 4.0;
  // The pool is kept only while its average is this far below one
  // thread's: a smaller gain is within the noise and costs twice the CPU.
  static constexpr double kPays = 0.95;
  static constexpr int kTrialLength = 4;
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
  // does not lengthen the wait.
  static constexpr int kSettledRuns = 32;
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
