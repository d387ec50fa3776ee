#include "platform/a2a/server/event_queue.hpp"

namespace ornil::a2a {

rt::Awaitable<void> EventQueue::enqueue_event(Event event) {
  if (closed_) co_return;
  events_.push_back(std::move(event));
  ready_.set();
}

// Waits without an event in this frame: the event is taken only once there is one.
rt::Awaitable<std::optional<Event>> EventQueue::dequeue_event() {
  while (events_.empty() && !closed_) co_await ready_.wait();
  co_return try_dequeue_event();
}

rt::Awaitable<void> EventQueue::wait_ready() { return ready_.wait(); }

std::optional<Event> EventQueue::try_dequeue_event() {
  if (events_.empty()) return std::nullopt;
  std::optional<Event> event(std::move(events_.front()));
  events_.pop_front();
  if (events_.empty() && !closed_) ready_.clear();
  return event;
}

void EventQueue::close() {
  closed_ = true;
  ready_.set();
}

}  // namespace ornil::a2a
