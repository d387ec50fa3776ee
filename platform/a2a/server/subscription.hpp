// One caller's share of the events of a message/stream or tasks/resubscribe call, made by
// DefaultRequestHandler, and what the HTTP application reads: a stream may stay open for long, so
// waiting holds nothing, and the events wait in the caller's channel, shared with the other
// listeners of the run.
//
//   Subscription events = co_await handler.subscribe_message_stream(params);
//   for (;;) {
//     co_await events.wait();
//     std::shared_ptr<const RunEvent> event = events.take();
//     if (!event) break;  // the stream has ended
//     ...  // event->event, and event->json to write it
//   }
#pragma once

#include <memory>
#include <string>

#include "platform/a2a/types/events.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/channel.hpp"

namespace ornil::a2a {

struct Run;

// An event as a run hands it on: the event, and its JSON text (as a reply's result carries it) as
// the run wrote it to check that it can be written, so no listener writes it again. The text is
// empty for a listener that does not write events (message/send's) and for an event the run did
// not write (the stored task given first to a resubscription).
struct RunEvent {
  RunEvent(Event&& event, std::string&& json) : event(std::move(event)), json(std::move(json)) {}

  Event event;
  std::string json;
};

// Where a run puts its events for one caller; closed when the run ends, with the error the caller
// is to see if the run failed to store them.
using EventListener = rt::Channel<std::shared_ptr<const RunEvent>>;

class Subscription {
 public:
  // Listens to the run's events from now on; with no run, the subscription ends after the event
  // given first, if any. A caller that writes the events (a stream) gets each with its JSON text.
  Subscription(std::shared_ptr<Run> run, bool writes_events);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&&) = delete;
  ~Subscription();

  // Suspends until take() has something to give. CancelledError when cancelled.
  rt::Awaitable<void> wait();

  // After wait(): the next event, or null once the stream has ended (after a final status update,
  // a message, or the end of the run). Raises ServerError (-32603) when the run ended because its
  // events could not be stored.
  std::shared_ptr<const RunEvent> take();

  // True once take() has given the last event (or none is left to give).
  bool ended() const noexcept { return ended_; }

  // An event to give before the run's (the stored task, for a resubscription). It does not end
  // the stream, whatever it is.
  void give_first(std::shared_ptr<const RunEvent> event);

  // The run listened to; null for a resubscription to a task without one.
  const Run* run() const noexcept { return run_.get(); }

 private:
  void leave() noexcept;

  std::shared_ptr<Run> run_;
  std::shared_ptr<EventListener> listener_;
  std::shared_ptr<const RunEvent> first_;
  bool ended_ = false;
};

}  // namespace ornil::a2a
