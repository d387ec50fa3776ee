#include "platform/a2a/server/event_queue.hpp"

namespace ornil::a2a {

// Queued before the caller awaits: the event waits in the queue, never in a coroutine frame.
rt::Awaitable<void> EventQueue::enqueue_event(Event event) {
  events_.push(std::move(event));
  return rt::ready();
}

}  // namespace ornil::a2a
