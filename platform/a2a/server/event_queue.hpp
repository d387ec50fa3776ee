// The queue an agent executor puts its events on, in call order, and the request handler takes
// them from. Unbounded: an executor never waits for a slow client.
//
// Not an rt::Channel: a run's long-lived pump must hold no event while idle, but a channel's
// receive() keeps room for an item in its frame while it waits, a channel has no wait-then-take
// pair, and its deque keeps a block of memory even when empty.
#pragma once

#include <list>
#include <optional>

#include "platform/a2a/types/events.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/sync.hpp"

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
  rt::Awaitable<std::optional<Event>> dequeue_event();

  // The same in two steps, for a consumer that waits long and should hold no room for an event
  // while it does: wait_ready() until an event is queued or the queue is closed, then
  // try_dequeue_event() takes the next event without waiting (none when nothing is queued).
  rt::Awaitable<void> wait_ready();
  std::optional<Event> try_dequeue_event();

  // Events already queued can still be taken.
  void close();
  bool is_closed() const noexcept { return closed_; }
  std::size_t size() const noexcept { return events_.size(); }

 private:
  std::list<Event> events_;  // a list: an empty queue holds no memory
  rt::Event ready_;          // set while there is an event to take or the queue is closed
  bool closed_ = false;
};

}  // namespace ornil::a2a
