// Coroutines waiting for a condition, woken first come, first served. The one primitive under Mutex,
// Event and Channel. Single-threaded: use it from the loop thread.
#pragma once

#include <boost/system/error_code.hpp>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/detail/pending_ops.hpp"

namespace ornil::rt::detail {

class WaitQueue {
 public:
  // Suspends until woken; CancelledError when cancelled first (the waiter then leaves the queue and
  // consumes no wake-up). With `ready`, returns at once when *ready is true as it is awaited: callers
  // that check a flag first then need no coroutine of their own around this one.
  Awaitable<void> wait(const bool* ready = nullptr);

  // Wakes the longest waiter; false when nobody waits. A woken waiter resumes normally even if it is
  // cancelled before it runs (its next await then sees the cancellation).
  bool wake_one();
  void wake_all();
  bool empty() const noexcept { return ops_.empty(); }
  std::size_t size() const noexcept { return ops_.size(); }

 private:
  PendingOps<boost::system::error_code> ops_;
};

}  // namespace ornil::rt::detail
