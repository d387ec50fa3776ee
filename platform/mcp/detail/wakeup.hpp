// Waiting between coroutines of one loop, on an Asio timer that never expires by itself.
//
// The runtime's Event and Channel cannot be used here yet: their wait queue recurses without end
// when a waiter's handler is stored (Boost 1.81's any_completion_handler), so this layer keeps its
// own small primitive until that is fixed.
#pragma once

#include <deque>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/mcp/jsonrpc.hpp"
#include "runtime/awaitable.hpp"

namespace mcp::detail {

// wait() returns when notify_all() is called, or raises rt::CancelledError when the waiter is
// cancelled. Callers loop on their own condition around it.
class Wakeup {
 public:
  explicit Wakeup(boost::asio::any_io_executor executor);
  void notify_all() { timer_.cancel(); }
  rt::Awaitable<void> wait();

 private:
  boost::asio::steady_timer timer_;
};

// A flag set once, which coroutines can wait for.
class Signal {
 public:
  explicit Signal(boost::asio::any_io_executor executor) : wakeup_(std::move(executor)) {}
  void set() {
    if (set_) return;
    set_ = true;
    wakeup_.notify_all();
  }
  bool is_set() const noexcept { return set_; }
  rt::Awaitable<void> wait();
  // Waits at most `seconds`; true when the flag is set.
  rt::Awaitable<bool> wait_for(double seconds);

 private:
  bool set_ = false;
  Wakeup wakeup_;
};

// The messages a transport has received and not yet handed out, then how the connection ended.
class MessageQueue {
 public:
  explicit MessageQueue(boost::asio::any_io_executor executor) : wakeup_(std::move(executor)) {}

  // Ignored once closed.
  void push(JsonRpcMessage message);
  // The connection has ended: with `error` (raised by receive once drained) or cleanly.
  void close(std::exception_ptr error = nullptr);
  bool closed() const noexcept { return closed_; }

  // The next message; none, or the closing error, once closed and drained.
  rt::Awaitable<std::optional<JsonRpcMessage>> receive();

 private:
  std::deque<JsonRpcMessage> messages_;
  bool closed_ = false;
  std::exception_ptr error_;
  Wakeup wakeup_;
};

}  // namespace mcp::detail
