#include "runtime/async/timeout.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async/sync.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;

std::chrono::steady_clock::duration to_duration(double seconds) {
  if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

Awaitable<void> sleep(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor, to_duration(seconds));
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) throw CancelledError();
}

namespace detail {

Awaitable<bool> wait_done_or_timeout(TaskCore& task, double seconds) {
  if (task.done()) co_return true;
  auto wake = std::make_shared<Event>();
  task.add_done_callback([wake] { wake->set(); });
  asio::steady_timer timer(co_await asio::this_coro::executor, to_duration(seconds));
  timer.async_wait([wake](boost::system::error_code ec) {
    if (!ec) wake->set();
  });
  co_await wake->wait();
  co_return task.done();
}

}  // namespace detail
}  // namespace ornil::rt
