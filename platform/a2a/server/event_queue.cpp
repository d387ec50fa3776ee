#include "platform/a2a/server/event_queue.hpp"

namespace a2a {

rt::Awaitable<void> EventQueue::enqueue_event(Event event) {
  if (closed_) co_return;
  events_.push_back(std::move(event));
  ready_.set();
}

rt::Awaitable<std::optional<Event>> EventQueue::dequeue_event() {
  for (;;) {
    if (!events_.empty()) {
      std::optional<Event> event(std::move(events_.front()));
      events_.pop_front();
      if (events_.empty() && !closed_) ready_.clear();
      co_return event;
    }
    if (closed_) co_return std::nullopt;
    co_await ready_.wait();
  }
}

void EventQueue::close() {
  closed_ = true;
  ready_.set();
}

}  // namespace a2a
