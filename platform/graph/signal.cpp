/*
 * A one-way flag that coroutines can await: each waiter sleeps on its own timer that never
 * expires, and set wakes them by cancelling those timers.
 */
#include "platform/graph/signal.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lg::detail {

void Signal::set() {
  set_ = true;
  for (auto* timer : waiting_) timer->cancel();
}

rt::Awaitable<bool> Signal::wait(bool through_cancellation) {
  namespace asio = boost::asio;
  const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
  if (through_cancellation) co_await asio::this_coro::throw_if_cancelled(false);
  // A loop, because a timer also wakes on cancellation; with `through_cancellation` the wait then
  // starts again.
  while (!set_) {
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    struct Registration {
      std::vector<asio::steady_timer*>& list;
      asio::steady_timer* timer;
      // Unregisters on each way out, so set never meets a dead timer.
      ~Registration() { std::erase(list, timer); }
    } registration{waiting_, &timer};
    waiting_.push_back(&timer);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (set_) break;
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none && !through_cancellation) throw rt::CancelledError();
  }
  // Restores the caller's setting, which outlives this call.
  if (through_cancellation) co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
  co_return true;
}

}  // namespace lg::detail
