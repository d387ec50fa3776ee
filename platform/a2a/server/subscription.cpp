#include "platform/a2a/server/subscription.hpp"

#include <algorithm>

#include "platform/a2a/server/detail/run.hpp"

namespace ornil::a2a {

Subscription::Subscription(std::shared_ptr<Run> run, bool writes_events)
    : run_(std::move(run)), listener_(std::make_shared<EventListener>()) {
  if (run_) {
    run_->listeners.push_back({listener_, writes_events});
  } else {
    listener_->close();
  }
}

void Subscription::give_first(std::shared_ptr<const RunEvent> event) { first_ = std::move(event); }

Subscription::Subscription(Subscription&& other) noexcept
    : run_(std::move(other.run_)),
      listener_(std::move(other.listener_)),
      first_(std::move(other.first_)),
      ended_(other.ended_) {}

Subscription::~Subscription() { leave(); }

void Subscription::leave() noexcept {
  if (!run_ || !listener_) return;
  auto& all = run_->listeners;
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
  if (detail::ends_exchange(event->event)) {
    ended_ = true;
    leave();
    listener.abandon();  // whatever the run sends after the last event is not this caller's
  }
  return event;
}

}  // namespace ornil::a2a
