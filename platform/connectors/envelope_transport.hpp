// Envelopes on their way to the error-reporting service, off the caller's path: a bounded queue
// drained by a worker thread of its own, one request at a time. enqueue never waits: a full queue
// drops the envelope and counts it. A failed send is one warning on "tarvo_core.telemetry" naming
// the endpoint, never the key. flush waits, within a time limit, for what is queued to go; close
// flushes within its limit, then stops, dropping what is left and cancelling a send in flight.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/connectors/dsn.hpp"

namespace tarvo_core {

struct TransportOptions {
  std::size_t max_queued = 100;
  std::chrono::milliseconds request_timeout{std::chrono::seconds(5)};  // one send, connection included
};

class EnvelopeTransport {
 public:
  explicit EnvelopeTransport(Dsn dsn, TransportOptions options = {});
  // close(0): what is still queued is dropped.
  ~EnvelopeTransport();
  EnvelopeTransport(const EnvelopeTransport&) = delete;
  EnvelopeTransport& operator=(const EnvelopeTransport&) = delete;

  // Queues one envelope (its wire text); false when it was dropped (the queue is full, or closed).
  bool enqueue(std::string envelope);
  // True once everything queued before the call has been sent or has failed, false when `seconds`
  // ran out first.
  bool flush(double seconds);
  // Flushes within `seconds`, then stops the worker. Later envelopes are dropped.
  void close(double seconds);

  std::size_t dropped() const noexcept;  // refused by enqueue, or left when closed
  std::size_t sent() const noexcept;     // answered with a success
  std::size_t failed() const noexcept;   // not delivered: refused by the service or unreachable

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarvo_core
