// The bounds of a DefaultRequestHandler (default_request_handler.hpp): the runs it holds at once,
// the messages that wait for a place, and how far a stream's client may fall behind. A header of
// its own, so that whoever only sets them (an agent's to_a2a options) need not include the handler.
#pragma once

#include <chrono>
#include <cstddef>

namespace ornil::a2a {

struct DefaultRequestHandlerOptions {
  // How far one stream's client (message/stream, tasks/resubscribe) may fall behind its run. The
  // run does not wait for a client: its events wait for it, weighed by their JSON text, behind the
  // one it is to be sent next (which may be of any size). Once more than max_stream_queued_bytes
  // have waited for max_stream_lag without falling back within that bound, the client is not
  // keeping up (it reads slower than the agent works for that long, a few bytes now and then, or
  // nothing): its stream ends with an error (-32603) naming both, what waited for it is dropped,
  // and the run and its other callers go on. A client that reads at full speed drains a burst
  // meanwhile, however large, so what waits for one stream may pass the byte bound during a
  // burst, by what the run makes in max_stream_lag at most; an event waiting takes about its text
  // in memory. max_stream_queued_bytes 0: no bound; max_stream_lag 0: a stream ends as soon as
  // more than the bytes wait.
  std::size_t max_stream_queued_bytes = 4 * 1024 * 1024;
  std::chrono::milliseconds max_stream_lag = std::chrono::seconds(5);
  // The most runs going at once. Each message (message/send and message/stream alike) starts a run,
  // which holds its place from its start until its executor has returned and its events are
  // stored, whether or not its caller still waits: a client that leaves does not end its run, and
  // frees no place. A message that finds every place taken waits for one, first come first served;
  // nothing else waits (tasks/get, tasks/cancel and tasks/resubscribe start no run). A run's memory
  // is about twice its answer while it runs (the answer as the agent holds it and as its task
  // stores it), so this bounds the memory of the runs together. 0: no bound.
  std::size_t max_concurrent_runs = 64;
  // The most messages waiting for a place at once. Past it a message is refused at once with
  // ServerBusyError (-32603 "The server is busy: ... (max_queued_runs)"), which the HTTP face
  // answers with 503 and Retry-After; 0: none waits, every message past max_concurrent_runs is
  // refused. A waiting message holds its request and its connection, nothing more.
  std::size_t max_queued_runs = 256;
  // The longest a message waits for a place; then it is refused as above, the error naming
  // run_queue_timeout. A caller that goes away leaves the queue at once.
  std::chrono::milliseconds run_queue_timeout{std::chrono::seconds(30)};
};

}  // namespace ornil::a2a
