#include "platform/core/stream_event_handler.hpp"

#include <optional>

#include "runtime/async/channel.hpp"
#include "runtime/value/json.hpp"

namespace ornil_core {

namespace rt = ornil::rt;

namespace detail {

struct StreamHandlerQueue {
  rt::Channel<std::string> items;  // unbounded
  std::size_t readers = 0;         // streams open now
};

}  // namespace detail

namespace {

// One open stream, for as long as it lives. When the last one goes, what it left unread goes too:
// the next stream is opened for another run and starts empty.
class ReaderSlot {
 public:
  explicit ReaderSlot(std::shared_ptr<detail::StreamHandlerQueue> queue) : queue_(std::move(queue)) {
    ++queue_->readers;
  }
  ReaderSlot(ReaderSlot&& other) noexcept = default;  // leaves `other` empty
  ReaderSlot(const ReaderSlot&) = delete;
  ReaderSlot& operator=(const ReaderSlot&) = delete;
  ReaderSlot& operator=(ReaderSlot&&) = delete;
  ~ReaderSlot() {
    if (!queue_ || --queue_->readers > 0) return;
    while (queue_->items.try_receive()) {
    }
  }

  rt::Channel<std::string>& items() const { return queue_->items; }

 private:
  std::shared_ptr<detail::StreamHandlerQueue> queue_;
};

// A free coroutine holding its slot, so that the stream does not depend on the handler's lifetime
// and counts as open from stream() until its frame is freed (at its end, or when it is dropped).
rt::AsyncStream<std::string> read_queue(ReaderSlot slot) {
  for (;;) {  // no variable in the loop condition: GCC 12 mishandles one when the await throws
    std::optional<std::string> item = co_await slot.items().receive();
    if (!item) co_return;
    co_yield std::move(*item);
  }
}

}  // namespace

StreamEventHandler::StreamEventHandler(std::string name)
    : EventHandler(std::move(name)), queue_(std::make_shared<detail::StreamHandlerQueue>()) {}

rt::Awaitable<void> StreamEventHandler::handle(const Event& event) {
  // With no stream open the event belongs to a run nobody streams: the next reader must not get it.
  if (queue_->items.closed() || queue_->readers == 0) co_return;
  // A value JSON cannot hold (bytes, an object) is written as its text form rather than failing the
  // model call that emitted it.
  rt::JsonDumpOptions options;
  options.default_fn = rt::json_default_str;
  queue_->items.push(rt::dump_json(rt::Value(event.to_map()), options));  // never waits: unbounded
  co_return;
}

rt::Awaitable<void> StreamEventHandler::close() {
  queue_->items.close();
  co_return;
}

rt::AsyncStream<std::string> StreamEventHandler::stream() { return read_queue(ReaderSlot(queue_)); }

bool StreamEventHandler::closed() const noexcept { return queue_->items.closed(); }

std::size_t StreamEventHandler::pending() const noexcept { return queue_->items.size(); }

}  // namespace ornil_core
