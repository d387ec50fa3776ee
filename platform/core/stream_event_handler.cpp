#include "platform/core/stream_event_handler.hpp"

#include <optional>

#include "runtime/async/channel.hpp"
#include "runtime/text/utf8.hpp"

namespace ornil_core {

namespace rt = ornil::rt;

namespace detail {

struct StreamHandlerQueue {
  rt::Channel<Event> items;  // unbounded
  std::size_t readers = 0;   // streams open now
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

  rt::Channel<Event>& items() const { return queue_->items; }

 private:
  std::shared_ptr<detail::StreamHandlerQueue> queue_;
};

// Free coroutines holding their slot, so that a stream does not depend on the handler's lifetime
// and counts as open from stream() or events() until its frame is freed (at its end, or when it is
// dropped).
rt::AsyncStream<Event> read_events(ReaderSlot slot) {
  for (;;) {  // no variable in the loop condition: GCC 12 mishandles one when the await throws
    std::optional<Event> item = co_await slot.items().receive();
    if (!item) co_return;
    co_yield std::move(*item);
  }
}

rt::AsyncStream<std::string> read_texts(ReaderSlot slot) {
  for (;;) {
    std::optional<Event> item = co_await slot.items().receive();
    if (!item) co_return;
    co_yield item->to_json();
  }
}

// An event JSON cannot write (text that is not UTF-8, a circular mapping) fails the call that emits
// it, never a reader later. A token's text needs only the UTF-8 check, not the JSON text itself.
void check_writable(const Event& event) {
  if (event.value.is_text() && rt::utf8::is_valid(event.value.as_text())) return;
  (void)event.to_json();  // raises for what it cannot write
}

// What a reader gets: a list or mapping as it stands now, since its producer may change it later.
rt::Value as_emitted(const rt::Value& value) {
  return value.is_list() || value.is_map() ? value.deep_copy() : value;
}

}  // namespace

StreamEventHandler::StreamEventHandler(std::string name)
    : EventHandler(std::move(name)), queue_(std::make_shared<detail::StreamHandlerQueue>()) {}

rt::Awaitable<void> StreamEventHandler::handle(const Event& event) {
  // With no stream open the event belongs to a run nobody streams: the next reader must not get it.
  if (queue_->items.closed() || queue_->readers == 0) co_return;
  check_writable(event);
  queue_->items.push(Event(event.type, event.level, as_emitted(event.value)));  // never waits: unbounded
  co_return;
}

rt::Awaitable<void> StreamEventHandler::close() {
  queue_->items.close();
  co_return;
}

rt::AsyncStream<std::string> StreamEventHandler::stream() { return read_texts(ReaderSlot(queue_)); }

rt::AsyncStream<Event> StreamEventHandler::events() { return read_events(ReaderSlot(queue_)); }

bool StreamEventHandler::closed() const noexcept { return queue_->items.closed(); }

std::size_t StreamEventHandler::pending() const noexcept { return queue_->items.size(); }

}  // namespace ornil_core
