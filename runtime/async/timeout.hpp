// Time: sleep, and wait_for, which bounds an awaitable by a time-out.
#pragma once

#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

// Suspends for `seconds` (zero or less: one turn of the loop). CancelledError when cancelled.
Awaitable<void> sleep(double seconds);

namespace detail {
// Waits until `task` is done or `seconds` have passed; true when it is done. CancelledError when
// the caller is cancelled meanwhile.
Awaitable<bool> wait_done_or_timeout(TaskCore& task, double seconds);
}  // namespace detail

// Awaits `work` for at most `seconds`. On time-out the work is cancelled, awaited to its end, and
// TimeoutError raised (unless the work swallowed its cancellation and returned anyway). The work
// runs as its own task but in the caller's Context, so it reads and writes the caller's variables as
// if awaited directly. When the caller is cancelled, the work is cancelled and awaited too.
template <class T>
Awaitable<T> wait_for(Awaitable<T> work, double seconds) {
  Task<T> task = detail::spawn_in(Context::current().shared_from_this(), std::move(work));
  bool done = false;
  bool caller_cancelled = false;
  try {
    done = co_await detail::wait_done_or_timeout(task.core(), seconds);
  } catch (...) {
    // Only the caller's cancellation lands here; it is raised again once the work has ended.
    if (!is_cancellation(std::current_exception())) throw;
    caller_cancelled = true;
  }
  if (!done) {
    task.cancel();
    const std::vector<Task<T>> tasks(1, task);  // not a braced list: GCC 12 miscompiles those across co_await
    co_await detail::wait_all_ended(tasks);
    if (caller_cancelled) throw CancelledError();
    if (task.cancelled()) throw TimeoutError();
  }
  co_return co_await task.wait();
}

}  // namespace ornil::rt
