// The process's clocks, with an override for tests.
//
// Every reading of "now" in the library goes through here, so a test can pin or move time. The
// override is process-wide (threads of the worker pool see it too). Event-loop timers are not
// affected: they keep running on the real steady clock.
#pragma once

#include <atomic>
#include <chrono>

namespace ornil::rt::clock {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;

WallTime now();             // wall-clock time
double time();              // seconds since the Unix epoch, like the host's time.time()
MonotonicTime monotonic();  // never goes backwards
double perf_counter();      // monotonic() in seconds from an arbitrary origin

// While a TestClock lives, the functions above read it instead of the system's clocks. Overrides
// nest: destroying one restores the clock that was in force when it was made, so they must end in
// reverse order of creation (as scopes do).
class TestClock {
 public:
  // Starts at `wall`; monotonic time starts at the real monotonic reading, so it never steps back.
  explicit TestClock(WallTime wall);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // Moves wall time only, forwards or backwards, as a wall clock may jump.
  void set(WallTime wall);
  // Moves both clocks forwards by `step`.
  void advance(std::chrono::nanoseconds step);

  WallTime wall() const;
  MonotonicTime mono() const;

 private:
  std::atomic<int64_t> wall_ns_;
  std::atomic<int64_t> mono_ns_;
  TestClock* previous_;
};

}  // namespace ornil::rt::clock
