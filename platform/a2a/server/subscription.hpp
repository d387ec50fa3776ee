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

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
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

// How far a stream's client may fall behind its run (DefaultRequestHandlerOptions::
// max_stream_queued_bytes and max_stream_lag).
struct StreamLimits {
  std::size_t max_queued_bytes = 0;  // 0: no bound
  std::chrono::milliseconds max_lag{0};
};

// Where a run puts its events for one caller, never waiting, and where the caller takes them (an
// rt::Channel); closed when the run ends, with the error the caller is to see if the run failed to
// store them. A stream's listener weighs its events by their JSON text and watches its client: once
// more than max_queued_bytes have waited behind the event to be sent next for max_lag without
// falling back within that bound, the client is not keeping up (it reads slower than the run works,
// a few bytes now and then, or nothing) and the listener is cut, whether or not the run has ended:
// what waits is dropped and its memory given back, and the caller gets an error naming both limits.
// A client that reads at full speed drains a burst meanwhile, however large, so what waits for it
// may pass the byte bound for up to max_lag: by what the run makes in that time at most.
class EventListener : public std::enable_shared_from_this<EventListener> {
 public:
  using Item = std::shared_ptr<const RunEvent>;

  // message/send's: every event waits for its caller, neither weighed nor watched.
  EventListener();
  // A stream's, on task `task_id` (which the warning logged when it is cut names).
  EventListener(std::string task_id, StreamLimits limits);

  // The run's side. False once the listener is closed or has been cut (the run lets it go then).
  bool push(Item event);
  void close(std::exception_ptr error = nullptr) { channel_.close(std::move(error)); }

  // The caller's side, as rt::Channel's.
  rt::Awaitable<void> wait() { return channel_.wait(); }
  std::optional<Item> try_receive();
  void abandon() { channel_.abandon(); }
  bool empty() const noexcept { return channel_.empty(); }
  bool closed() const noexcept { return channel_.closed(); }

 private:
  // Checks the listener whenever it would have been behind for max_lag, until it catches up, is cut
  // or goes. Holds no reference to it meanwhile.
  static rt::Awaitable<void> watch(std::weak_ptr<EventListener> listener);

  bool behind() const noexcept;
  // Cuts the listener once it has been behind for max_lag; otherwise the moment that happens, while
  // it is behind.
  std::optional<std::chrono::steady_clock::time_point> check(std::chrono::steady_clock::time_point now);
  void cut();

  rt::Channel<Item> channel_;
  std::string task_id_;
  StreamLimits limits_;
  // Since when more than max_queued_bytes have waited, without falling back within it.
  std::optional<std::chrono::steady_clock::time_point> behind_since_;
  bool watching_ = false;  // a task waits to check the listener once it has been behind for max_lag
};

class Subscription {
 public:
  // Listens to the run's events from now on; with no run, the subscription ends after the event
  // given first, if any. A caller that writes the events (a stream, given its limits) gets each with
  // its JSON text.
  Subscription(std::shared_ptr<Run> run, std::optional<StreamLimits> stream);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&&) = delete;
  ~Subscription();

  // Suspends until take() has something to give. CancelledError when cancelled.
  rt::Awaitable<void> wait();

  // After wait(): the next event, or null once the stream has ended (after a final status update,
  // a message, or the end of the run). Raises ServerError (-32603) when the run ended because its
  // events could not be stored, or when this caller's stream fell behind the run by more than the
  // handler lets it (its events waiting were dropped then; the run goes on).
  std::shared_ptr<const RunEvent> take();

  // True when take() has something to give now, without a wait(): an event, or the stream's end.
  bool ready() const noexcept { return first_ || ended_ || !listener_->empty() || listener_->closed(); }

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
