/*
 * Buffers received messages for an awaiting consumer: push and close set one event, and receive
 * checks the queue again after each wake.
 */
#include "platform/mcp/transports/detail/message_queue.hpp"

#include <utility>

namespace ornil::mcp::detail {

void MessageQueue::push(JsonRpcMessage message) {
  if (closed_) return;
  messages_.push_back(std::move(message));
  changed_.set();
}

void MessageQueue::close(std::exception_ptr error) {
  if (closed_) return;
  closed_ = true;
  error_ = std::move(error);
  changed_.set();
}

rt::Awaitable<std::optional<JsonRpcMessage>> MessageQueue::receive() {
  while (messages_.empty() && !closed_) {
    // An event still set by an earlier push would end the wait at once and make this loop spin.
    changed_.clear();
    co_await changed_.wait();
  }
  if (!messages_.empty()) {
    std::optional<JsonRpcMessage> message(std::move(messages_.front()));
    messages_.pop_front();
    co_return message;
  }
  if (error_) std::rethrow_exception(error_);
  co_return std::nullopt;
}

}  // namespace ornil::mcp::detail
