/*
 * Lets coroutines sleep until some state changes: Wakeup is the bare wait, Signal adds a flag and
 * a wait with a time limit, and MessageQueue adds messages and a closing error. Signal and
 * MessageQueue test their condition again in a loop, since a wake-up only says that something may
 * have changed.
 */
#include "platform/mcp/detail/wakeup.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/errors.hpp"

namespace mcp::detail {

namespace asio = boost::asio;

// Set to the latest possible time, the timer does not run out by itself; a wait ends when it is
// cancelled.
Wakeup::Wakeup(asio::any_io_executor executor) : timer_(std::move(executor), asio::steady_timer::time_point::max()) {}

// as_tuple returns the timer's error code instead of throwing it, so an ordinary wake-up raises
// nothing.
rt::Awaitable<void> Wakeup::wait() {
  (void)co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  // Woken by notify_all, or our own wait was cancelled: only the second is an error.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw rt::CancelledError();
}

rt::Awaitable<void> Signal::wait() {
  while (!set_) co_await wakeup_.wait();
}

rt::Awaitable<bool> Signal::wait_for(double seconds) {
  if (set_) co_return true;
  // Shared with the timer's handler, which can run after this coroutine's frame is gone.
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(0.0, seconds))));
  timer.async_wait([this, expired](const boost::system::error_code& error) {
    if (error) return;  // cancelled below, perhaps after this signal is gone: touch nothing
    *expired = true;
    wakeup_.notify_all();
  });
  while (!set_ && !*expired) co_await wakeup_.wait();
  timer.cancel();
  co_return set_;
}

void MessageQueue::push(JsonRpcMessage message) {
  if (closed_) return;
  messages_.push_back(std::move(message));
  wakeup_.notify_all();
}

void MessageQueue::close(std::exception_ptr error) {
  // The first close wins, so a later error does not replace the one already kept.
  if (closed_) return;
  closed_ = true;
  error_ = std::move(error);
  wakeup_.notify_all();
}

// Messages queued before the close are still handed out; once they are gone, each call rethrows
// the closing error, or gives none if there was no error.
rt::Awaitable<std::optional<JsonRpcMessage>> MessageQueue::receive() {
  while (messages_.empty() && !closed_) co_await wakeup_.wait();
  if (!messages_.empty()) {
    std::optional<JsonRpcMessage> message(std::move(messages_.front()));
    messages_.pop_front();
    co_return message;
  }
  if (error_) std::rethrow_exception(error_);
  co_return std::nullopt;
}

}  // namespace mcp::detail
