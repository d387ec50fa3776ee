#include "platform/core/stream_event_handler.hpp"

#include <optional>

#include "runtime/async/channel.hpp"
#include "runtime/value/json.hpp"

namespace ornil_core {

namespace rt = ornil::rt;

namespace {

// A free coroutine holding the queue, so that the stream does not depend on the handler's lifetime.
rt::AsyncStream<std::string> read_queue(std::shared_ptr<rt::Channel<std::string>> queue) {
  for (;;) {  // no variable in the loop condition: GCC 12 mishandles one when the await throws
    std::optional<std::string> item = co_await queue->receive();
    if (!item) co_return;
    co_yield std::move(*item);
  }
}

}  // namespace

StreamEventHandler::StreamEventHandler(std::string name)
    : EventHandler(std::move(name)), queue_(std::make_shared<rt::Channel<std::string>>()) {}

rt::Awaitable<void> StreamEventHandler::handle(const Event& event) {
  if (queue_->closed()) co_return;
  // A value JSON cannot hold (bytes, an object) is written as its text form rather than failing the
  // model call that emitted it.
  rt::JsonDumpOptions options;
  options.default_fn = rt::json_default_str;
  std::string item = rt::dump_json(rt::Value(event.to_map()), options);
  co_await queue_->send(std::move(item));  // never waits: the channel is unbounded
}

rt::Awaitable<void> StreamEventHandler::close() {
  queue_->close();
  co_return;
}

rt::AsyncStream<std::string> StreamEventHandler::stream() { return read_queue(queue_); }

bool StreamEventHandler::closed() const noexcept { return queue_->closed(); }

std::size_t StreamEventHandler::pending() const noexcept { return queue_->size(); }

}  // namespace ornil_core
