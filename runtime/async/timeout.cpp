/*
 * Turns seconds into steady-clock deadlines and suspends coroutines until them. duration_of()
 * checks and clamps the number, deadline_after() adds it to the present time, and sleep() waits on
 * the result. wait_done_or_deadline() races a task against a deadline without cancelling the task.
 */
#include "runtime/async/timeout.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/sync.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil::rt {

namespace asio = boost::asio;

Awaitable<void> sleep(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline_after(seconds, "sleep length"));
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) throw CancelledError();
}

std::chrono::steady_clock::duration duration_of(double seconds, std::string_view what) {
  using Duration = std::chrono::steady_clock::duration;
  // Written as a negation so that NaN, which fails the comparison, is rejected too.
  if (!(seconds >= 0))
    throw ValueError(std::string(what) + " must be a non-negative number of seconds, got " +
                     float_repr(seconds));
  // Counted in double ticks first: converting a double past the range of the tick count is undefined.
  const double ticks = seconds * Duration::period::den / Duration::period::num;
  // With 64-bit nanosecond ticks, 1.5 gives 1500000000, while 1e10 gives 1e19, above the maximum
  // of about 9.22e18, and becomes Duration::max(), as infinity does.
  if (!(ticks < static_cast<double>(Duration::max().count()))) return Duration::max();
  return Duration(static_cast<Duration::rep>(ticks));
}

Deadline deadline_after(double seconds, std::string_view what) {
  return deadline_after(std::chrono::steady_clock::now(), duration_of(seconds, what));
}

namespace detail {

Awaitable<bool> wait_done_or_deadline(TaskCore& task, Deadline deadline) {
  if (task.done()) co_return true;
  // Shared because the done callback stays with the task when the deadline comes first and this
  // frame is gone.
  auto wake = std::make_shared<Event>();
  task.add_done_callback([wake] { wake->set(); });
  asio::steady_timer timer(co_await asio::this_coro::executor);
  if (deadline != Deadline::max()) {
    timer.expires_at(deadline);
    timer.async_wait([wake](boost::system::error_code ec) {
      // An aborted wait, as when the timer is destroyed on return, is not the deadline.
      if (!ec) wake->set();
    });
  }
  co_await wake->wait();
  co_return task.done();
}

}  // namespace detail
}  // namespace ornil::rt
