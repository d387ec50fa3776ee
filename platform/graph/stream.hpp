// Streaming out of a running graph: the (mode, data) items, the queue between the run and its
// consumer, and the stream writer that nodes and the tasks they spawn use for "custom" items.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lg {

inline constexpr const char* STREAM_VALUES = "values";
inline constexpr const char* STREAM_UPDATES = "updates";
inline constexpr const char* STREAM_CUSTOM = "custom";
inline constexpr const char* STREAM_MESSAGES = "messages";

// How many items may wait for the consumer before the run (its step boundaries and its stream
// writers) waits too.
inline constexpr std::size_t STREAM_BUFFER_SIZE = 16;

// How a run streams. `lockstep`: each step starts only once the consumer has taken every item the
// run gave before it and has asked for the next; a consumer that acts on a step's items (records
// what a tool of the next step will look up) is then never overtaken by the run.
struct StreamOptions {
  bool lockstep = false;
};

struct StreamPart {
  std::string mode;
  rt::Value data;
};

namespace detail {

// Between one run and its consumer, bounded to `STREAM_BUFFER_SIZE`: step boundaries and stream
// writers send() and wait while it is full; synchronous callbacks push() past the bound. The run
// closes it with its error, which the consumer sees after the items; a consumer that leaves
// abandons it, so the run's next send raises CancelledError (the run is being cancelled then).
using StreamQueue = rt::Channel<StreamPart>;

inline std::shared_ptr<StreamQueue> make_stream_queue() {
  return std::make_shared<StreamQueue>(STREAM_BUFFER_SIZE);
}

}  // namespace detail

// Sends one item to the run's "custom" stream, waiting while the consumer is behind. Does nothing
// when the run does not stream "custom" (ainvoke, or other modes only); CancelledError once the
// consumer has left (the run is being cancelled then).
class StreamWriter {
 public:
  explicit StreamWriter(std::shared_ptr<detail::StreamQueue> queue) : queue_(std::move(queue)) {}
  rt::Awaitable<void> operator()(rt::Value item) const;

 private:
  std::shared_ptr<detail::StreamQueue> queue_;
};

// The writer of the running graph node; found from the node itself and from any task it spawns.
// RuntimeError outside a running node.
StreamWriter get_stream_writer();

namespace detail {
// Makes `writer` the current one for the calling task (each node runs in a task of its own).
void set_stream_writer(StreamWriter writer);
}  // namespace detail

}  // namespace ornil::lg
