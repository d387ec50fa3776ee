#include "platform/graph/signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lg::detail {

void Signal::set() {
  set_ = true;
  if (timer_) timer_->cancel();
}

rt::Awaitable<bool> Signal::wait(bool through_cancellation) {
  namespace asio = boost::asio;
  const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
  if (through_cancellation) co_await asio::this_coro::throw_if_cancelled(false);
  while (!set_) {
    if (!timer_) timer_.emplace(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    (void)co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
    if (set_) break;
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none && !through_cancellation) throw rt::CancelledError();
  }
  if (through_cancellation) co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
  co_return true;
}

}  // namespace lg::detail
