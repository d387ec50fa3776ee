// The settings of a DefaultRequestHandler, apart from it, so that what builds one for its caller
// (an agent's to_a2a) can take them without the handler's own header.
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
};

}  // namespace ornil::a2a
