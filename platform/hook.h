#ifndef ZOL_PLATFORM_HOOK_H
#define ZOL_PLATFORM_HOOK_H

namespace zol {
namespace platform {

// A function that tests can replace (a clock, a sleep, a log sink, an
// allocator, a factory): get() returns the one in use; set() installs fn,
// or the default for null, and returns the one it replaces, so a test can
// put it back. Constant-initialised, so usable during static
// initialisation. Not thread-safe: for tests.
template <typename Fn>
class Hook {
 public:
  constexpr explicit Hook(Fn fallback) : fallback_(fallback), current_(fallback) {}
  Fn get() const { return current_; }
  Fn set(Fn fn) {
    const Fn previous = current_;
    current_ = fn != nullptr ? fn : fallback_;
    return previous;
  }

 private:
  Fn fallback_;
  Fn current_;
};

}  // namespace platform
}  // namespace zol

#endif
