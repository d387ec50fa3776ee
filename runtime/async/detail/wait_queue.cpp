/*
 * Builds an awaitable wait on the pending-operation queue: wait() adds a node whose completion
 * carries an error code, and waking pops nodes from the front.
 */
#include "runtime/async/detail/wait_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/value/errors.hpp"

namespace ornil::rt::detail {

namespace asio = boost::asio;
using Ops = PendingOps<boost::system::error_code>;

Awaitable<void> WaitQueue::wait(const bool* ready) {
  if (ready && *ready) co_return;
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [this](auto handler) {
        ops_.add(std::move(handler), [](Ops& ops, const Ops::NodePtr& node) {
          // Removed before completing, so a later wake_one() cannot pop the same node and complete
          // it twice.
          ops.remove(node);
          Ops::complete(node, asio::error::operation_aborted);
        });
      },
      token);
  if (ec) throw CancelledError();
}

bool WaitQueue::wake_one() {
  auto node = ops_.pop_front();
  if (!node) return false;
  Ops::complete(node, {});
  return true;
}

void WaitQueue::wake_all() {
  // Ends because completions are only posted: no woken waiter can queue again meanwhile.
  while (wake_one()) {
  }
}

}  // namespace ornil::rt::detail
