// Time: sleep, and wait_for, which bounds an awaitable by a time-out.
#pragma once

#include <chrono>
#include <string_view>
#include <utility>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

// Times are seconds as a double. Zero means one turn of the loop; a time past what the clock can
// count (infinity included) means "never": sleep then lasts until cancelled, wait_for waits for the
// work however long it takes. A negative or NaN time raises ValueError.

// Suspends for `seconds`. CancelledError when cancelled.
Awaitable<void> sleep(double seconds);

// The same rule for a timer of one's own. `what` names the time in the ValueError for a negative or
// NaN one ("request time-out must be a non-negative number of seconds, got -1.0").
using Deadline = std::chrono::steady_clock::time_point;
// `seconds` as the steady clock's duration; duration::max() past what it can count, which a timer's
// expires_after takes as never.
std::chrono::steady_clock::duration duration_of(double seconds, std::string_view what);
// The moment `seconds` from now; Deadline::max() when that is past what the clock can count.
Deadline deadline_after(double seconds, std::string_view what);
// The moment `wait` (not negative) after `start`; Deadline::max() when that is past what the clock
// can count. For the durations of settings (milliseconds::max() included), which a plain sum or a
// conversion to the clock's unit would overflow.
template <class Rep, class Period>
Deadline deadline_after(Deadline start, std::chrono::duration<Rep, Period> wait) {
  using Wait = std::chrono::duration<Rep, Period>;
  // Compared in the wait's own unit, rounded down, so that neither side overflows.
  if (wait >= std::chrono::duration_cast<Wait>(Deadline::max() - start)) return Deadline::max();
  return start + std::chrono::duration_cast<Deadline::duration>(wait);
}

namespace detail {
// Waits until `task` is done or the deadline has passed; true when it is done. CancelledError when
// the caller is cancelled meanwhile.
Awaitable<bool> wait_done_or_deadline(TaskCore& task, Deadline deadline);
}  // namespace detail

// Awaits `work` for at most `seconds`. On time-out the work is cancelled, awaited to its end, and
// TimeoutError raised (unless the work swallowed its cancellation and returned anyway). The work
// runs as its own task but in the caller's Context, so it reads and writes the caller's variables as
// if awaited directly. When the caller is cancelled, the work is cancelled and awaited too.
template <class T>
Awaitable<T> wait_for(Awaitable<T> work, double seconds) {
  const Deadline deadline = deadline_after(seconds, "timeout");  // before the work starts
  Task<T> task = detail::spawn_in(Context::current().shared_from_this(), std::move(work));
  bool done = false;
  bool caller_cancelled = false;
  try {
    done = co_await detail::wait_done_or_deadline(task.core(), deadline);
  } catch (...) {
    // Only the caller's cancellation lands here; it is raised again once the work has ended.
    if (!is_cancellation(std::current_exception())) throw;
    caller_cancelled = true;
  }
  if (!done) {
    task.cancel();
    const std::vector<Task<T>> tasks(1, task);  // not a braced list: GCC 12 miscompiles those across co_await
    const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);  // a cancelled caller waits too
    co_await detail::wait_all_ended(tasks);
    co_await boost::asio::this_coro::throw_if_cancelled(checks);
    if (caller_cancelled) throw CancelledError();
    if (task.cancelled()) throw TimeoutError();
  }
  co_return co_await task.wait_taking();  // its one waiter
}

}  // namespace ornil::rt
