/*
 * Carries the events of a run to one caller through a channel that the run fills and the caller
 * empties. A stream's listener compares the bytes waiting with its limit on each push, on each
 * receive and from a timed task, all sharing the moment the backlog began. When that backlog has
 * lasted too long, the channel is cut with an error, which the caller meets on its next take. The
 * subscription enters the listener in the run's list and removes it at the last event or on
 * destruction.
 */
#include "platform/a2a/server/subscription.hpp"

#include <algorithm>

#include "platform/a2a/server/detail/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/os/free_memory.hpp"

namespace ornil::a2a {

namespace {

using Clock = std::chrono::steady_clock;

// An event without JSON text weighs nothing here, whatever its object holds.
std::size_t text_size(const EventListener::Item& event) { return event->json.size(); }

// What the caller of a stream that was cut is told.
std::exception_ptr fell_behind(const StreamLimits& limits) {
  return std::make_exception_ptr(detail::error_with_message(
      ErrorCode::INTERNAL_ERROR,
      "The stream fell behind: more than " + std::to_string(limits.max_queued_bytes) +
          " bytes of events were waiting for its client for " + std::to_string(limits.max_lag.count()) +
          " ms (max_stream_queued_bytes, max_stream_lag)"));
}

std::shared_ptr<EventListener> make_listener(const Run* run, const std::optional<StreamLimits>& stream) {
  // Default limits have a byte bound of 0, so behind() stays false and no watch is ever started.
  if (!stream) return std::make_shared<EventListener>();
  return std::make_shared<EventListener>(run ? run->task_id : std::string(), *stream);
}

}  // namespace

EventListener::EventListener() = default;

EventListener::EventListener(std::string task_id, StreamLimits limits)
    : channel_(rt::Channel<Item>::UNBOUNDED, rt::Channel<Item>::UNBOUNDED, text_size),
      task_id_(std::move(task_id)),
      limits_(limits) {}

bool EventListener::behind() const noexcept {
  // The next event is left out, so one large event alone never counts. With a bound of 100,
  // waiting events of 500 and 60 bytes give 60; another 60 gives 120, which is behind.
  return limits_.max_queued_bytes != 0 && channel_.weight_behind_next() > limits_.max_queued_bytes;
}

bool EventListener::push(Item event) {
  if (!channel_.push(std::move(event))) return false;
  if (!behind()) return true;
  // Checked here too, not only by the watch: a run that keeps the loop busy makes the watch late.
  const Clock::time_point now = Clock::now();
  // Set only when unset: later pushes must not restart the lag.
  if (!behind_since_) behind_since_ = now;
  // The listener is behind and has a start time here, so an empty result can only mean that it was
  // cut.
  if (!check(now)) return false;
  // The flag keeps it to one watch per listener, however many pushes find it behind.
  if (!watching_) {
    watching_ = true;
    rt::spawn(watch(weak_from_this()));
  }
  return true;
}

std::optional<EventListener::Item> EventListener::try_receive() {
  std::optional<Item> event = channel_.try_receive();
  if (behind_since_ && !behind()) behind_since_.reset();  // caught up
  return event;
}

std::optional<Clock::time_point> EventListener::check(Clock::time_point now) {
  if (behind_since_ && !behind()) behind_since_.reset();  // caught up, or its caller has left
  if (!behind_since_) return std::nullopt;
  // Behind since 10.0 s with a lag of 2000 ms, the listener is due at 12.0 s: a check at 11.5 s
  // returns 12.0 s, one at 12.0 s cuts.
  const Clock::time_point due = rt::deadline_after(*behind_since_, limits_.max_lag);
  if (now < due) return due;
  cut();
  return std::nullopt;
}

void EventListener::cut() {
  rt::logging::get_logger("a2a.server")
      .warning(
          "Closed a stream of task %s: more than %d bytes of events were waiting for its client for %d ms "
          "(max_stream_queued_bytes, max_stream_lag)",
          task_id_, static_cast<int64_t>(limits_.max_queued_bytes),
          static_cast<int64_t>(limits_.max_lag.count()));
  behind_since_.reset();
  channel_.cut(fell_behind(limits_));
  rt::give_back_free_memory();
}

rt::Awaitable<void> EventListener::watch(std::weak_ptr<EventListener> listener) {
  for (;;) {
    double wait = 0;
    {
      // The strong reference lives only in this block; held across the sleep, it would keep an
      // abandoned listener alive.
      std::shared_ptr<EventListener> self = listener.lock();
      if (!self) co_return;
      const Clock::time_point now = Clock::now();
      const std::optional<Clock::time_point> due = self->check(now);
      if (!due) {
        // Lets a later push start a new watch.
        self->watching_ = false;
        co_return;
      }
      wait = std::chrono::duration<double>(*due - now).count();
    }
    co_await rt::sleep(wait);
  }
}

Subscription::Subscription(std::shared_ptr<Run> run, std::optional<StreamLimits> stream)
    : listened_(run), listener_(make_listener(run.get(), stream)) {
  if (run) {
    run->listeners.push_back({listener_, stream.has_value()});
  } else {
    // Nothing will ever push, so closing at once lets take() report the end instead of waiting
    // forever.
    listener_->close();
  }
  if (!stream) run_ = std::move(run);
}

void Subscription::give_first(std::shared_ptr<const RunEvent> event) { first_ = std::move(event); }

// The source is left without a run or listener, so its destructor removes nothing from the run's
// list.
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
  // Moving empties first_, so the next call goes on to the channel. Its `ends` flag is not looked
  // at.
  if (first_) return std::move(first_);
  EventListener& listener = *listener_;
  if (listener.empty()) {
    if (!listener.closed()) throw rt::RuntimeError("Subscription::take() before wait()");
    // Set before the receive, which may throw: a further take() then returns null.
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
