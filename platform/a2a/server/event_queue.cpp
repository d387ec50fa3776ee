#include "platform/a2a/server/event_queue.hpp"

namespace ornil::a2a {

rt::Awaitable<void> EventQueue::enqueue_event(Event event) {
  events_.push(std::move(event));
  co_return;
}

}  // namespace ornil::a2a
