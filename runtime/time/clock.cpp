/*
 * Answers each reading of the time from the TestClock installed last, or from the system's clocks
 * when there is none. g_override is the one pointer all threads share; a TestClock puts itself
 * there and its destructor puts back the pointer it replaced. time() and perf_counter() follow the
 * override through now() and monotonic().
 */
#include "runtime/time/clock.hpp"

namespace ornil::rt::clock {
namespace {

std::atomic<TestClock*> g_override{nullptr};

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

WallTime now() {
  if (TestClock* t = g_override.load(std::memory_order_acquire)) return t->wall();
  return std::chrono::system_clock::now();
}

double time() { return seconds(now().time_since_epoch()); }

MonotonicTime monotonic() {
  if (TestClock* t = g_override.load(std::memory_order_acquire)) return t->mono();
  return std::chrono::steady_clock::now();
}

double perf_counter() { return seconds(monotonic().time_since_epoch()); }

// Members initialise in declaration order, so monotonic() runs before the exchange; after it, the
// call would read this object's own unset mono_ns_. Made inside another TestClock, this one starts
// from that clock's monotonic time.
TestClock::TestClock(WallTime wall)
    : wall_ns_(duration_cast<nanoseconds>(wall.time_since_epoch()).count()),
      mono_ns_(duration_cast<nanoseconds>(monotonic().time_since_epoch()).count()),
      previous_(g_override.exchange(this, std::memory_order_acq_rel)) {}

TestClock::~TestClock() { g_override.store(previous_, std::memory_order_release); }

void TestClock::set(WallTime wall) {
  wall_ns_.store(duration_cast<nanoseconds>(wall.time_since_epoch()).count());
}

void TestClock::advance(std::chrono::nanoseconds step) {
  wall_ns_.fetch_add(step.count());
  mono_ns_.fetch_add(step.count());
}

WallTime TestClock::wall() const {
  return WallTime(duration_cast<WallTime::duration>(nanoseconds(wall_ns_.load())));
}

MonotonicTime TestClock::mono() const {
  return MonotonicTime(duration_cast<MonotonicTime::duration>(nanoseconds(mono_ns_.load())));
}

}  // namespace ornil::rt::clock
