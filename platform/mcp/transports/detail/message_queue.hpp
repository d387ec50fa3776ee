// The messages a transport has received and not yet handed out, then how the connection ended.
//
// Not an rt::Channel: the readers fill it from plain functions, which cannot await a channel's send
// (even an unbounded one's), and a connection can end with an error that the consumer must see once
// the queue is drained.
#pragma once

#include <deque>
#include <exception>
#include <optional>

#include "platform/mcp/types/jsonrpc.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/sync.hpp"

namespace ornil::mcp::detail {

class MessageQueue {
 public:
  // Ignored once closed.
  void push(JsonRpcMessage message);
  // The connection has ended: with `error` (raised by receive once drained) or cleanly.
  void close(std::exception_ptr error = nullptr);
  bool closed() const noexcept { return closed_; }

  // The next message; none, or the closing error, once closed and drained. rt::CancelledError when
  // cancelled while waiting.
  rt::Awaitable<std::optional<JsonRpcMessage>> receive();

 private:
  std::deque<JsonRpcMessage> messages_;
  bool closed_ = false;
  std::exception_ptr error_;
  rt::Event changed_;  // set by push and close; cleared by a receiver about to wait
};

}  // namespace ornil::mcp::detail
