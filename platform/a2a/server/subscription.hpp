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
//     ...  // event->json to write it (or *event->event when the text is empty)
//   }
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/a2a/types/events.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/channel.hpp"

namespace ornil::a2a {

struct Run;

// An event as a run hands it on. A listener that writes events (a stream) gets its JSON text (as a
// reply's result carries it) as the run wrote it to check that it can be written, so no listener
// writes it again, and the event itself only when there is no such text (the stored task given
// first to a resubscription, an event the run could not write): what waits for a slow client is
// then no more than what it is to be sent. A listener that does not write events (message/send's)
// gets the event, and no text.
struct RunEvent {
  RunEvent(std::unique_ptr<const Event> event, std::string json, bool ends)
      : event(std::move(event)), json(std::move(json)), ends(ends) {}

  std::unique_ptr<const Event> event;
  std::string json;
  bool ends;  // the last event of the exchange (a final status update, a message)
};

// Where a run puts its events for one caller, weighed by their JSON text; closed when the run
// ends, with the error the caller is to see if the run failed to store them, or cut with one when
// the caller's stream fell behind (DefaultRequestHandlerOptions::max_stream_queued_bytes).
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
  // events could not be stored, or when this caller's stream fell behind the run by more than the
  // handler lets wait for it (its events waiting were dropped then; the run goes on).
  std::shared_ptr<const RunEvent> take();

  // True once take() has given the last event (or none is left to give).
  bool ended() const noexcept { return ended_; }

  // An event to give before the run's (the stored task, for a resubscription). It does not end
  // the stream, whatever it is.
  void give_first(std::shared_ptr<const RunEvent> event);

  // The run listened to, for a caller that does not write events (message/send, which answers with
  // the run's task); null for a stream and for a resubscription to a task without one. A stream
  // does not keep the run, nor the task it holds, once the run has ended: a client that reads
  // nothing keeps only what waits for it.
  const Run* run() const noexcept { return run_.get(); }

 private:
  void leave() noexcept;

  std::shared_ptr<Run> run_;
  std::weak_ptr<Run> listened_;
  std::shared_ptr<EventListener> listener_;
  std::shared_ptr<const RunEvent> first_;
  bool ended_ = false;
};

}  // namespace ornil::a2a
