// The queue an agent executor puts its events on, in call order, and the request handler takes
// them from: an unbounded rt::Channel under the protocol's names, so an executor never waits for a
// slow client.
#pragma once

#include <optional>

#include "platform/a2a/types/events.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/channel.hpp"

namespace ornil::a2a {

class EventQueue {
 public:
  EventQueue() = default;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Queues one event. An event put on a closed queue is dropped: a task that was cancelled or has
  // ended has nobody left to tell.
  rt::Awaitable<void> enqueue_event(Event event);

  // The next event, or none once the queue is closed and drained. Any number of consumers may
  // wait; each event goes to one of them.
  rt::Awaitable<std::optional<Event>> dequeue_event() { return events_.receive(); }

  // The same in two steps, for a consumer that waits long and should hold no room for an event
  // while it does: wait_ready() until an event is queued or the queue is closed, then
  // try_dequeue_event() takes the next event without waiting (none when nothing is queued).
  rt::Awaitable<void> wait_ready() { return events_.wait(); }
  std::optional<Event> try_dequeue_event() { return events_.try_receive(); }

  // Events already queued can still be taken.
  void close() { events_.close(); }
  bool is_closed() const noexcept { return events_.closed(); }
  std::size_t size() const noexcept { return events_.size(); }

 private:
  rt::Channel<Event> events_;
};

}  // namespace ornil::a2a
