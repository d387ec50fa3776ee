#include "platform/a2a/server/subscription.hpp"

#include <algorithm>

#include "platform/a2a/server/detail/run.hpp"

namespace ornil::a2a {

namespace {

// A stream's events are weighed by the text it is to send; the others are not held for a client.
std::shared_ptr<EventListener> make_listener(bool writes_events) {
  if (!writes_events) return std::make_shared<EventListener>();
  return std::make_shared<EventListener>(EventListener::UNBOUNDED, EventListener::UNBOUNDED,
                                         [](const std::shared_ptr<const RunEvent>& event) { return event->json.size(); });
}

}  // namespace

Subscription::Subscription(std::shared_ptr<Run> run, bool writes_events)
    : listened_(run), listener_(make_listener(writes_events)) {
  if (run) {
    run->listeners.push_back({listener_, writes_events});
  } else {
    listener_->close();
  }
  if (!writes_events) run_ = std::move(run);
}

void Subscription::give_first(std::shared_ptr<const RunEvent> event) { first_ = std::move(event); }

Subscription::Subscription(Subscription&& other) noexcept
    : run_(std::move(other.run_)),
      listened_(std::move(other.listened_)),
      listener_(std::move(other.listener_)),
      first_(std::move(other.first_)),
      ended_(other.ended_) {}

Subscription::~Subscription() { leave(); }

void Subscription::leave() noexcept {
  std::shared_ptr<Run> run = listened_.lock();
  if (!run || !listener_) return;
  auto& all = run->listeners;
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const Run::Listener& listener) { return listener.channel == listener_; }),
            all.end());
}

rt::Awaitable<void> Subscription::wait() {
  if (first_ || ended_) return rt::ready();
  return listener_->wait();
}

std::shared_ptr<const RunEvent> Subscription::take() {
  if (ended_) return nullptr;
  if (first_) return std::move(first_);
  EventListener& listener = *listener_;
  if (listener.empty()) {
    if (!listener.closed()) throw rt::RuntimeError("Subscription::take() before wait()");
    ended_ = true;
    listener.try_receive();  // raises the error the run ended with, if any
    return nullptr;
  }
  std::shared_ptr<const RunEvent> event = std::move(*listener.try_receive());
  if (event->ends) {
    ended_ = true;
    leave();
    listener.abandon();  // whatever the run sends after the last event is not this caller's
  }
  return event;
}

}  // namespace ornil::a2a
