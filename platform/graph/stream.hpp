// Streaming out of a running graph: the (mode, data) items, the queue between the run and its
// consumer, and the stream writer that nodes and the tasks they spawn use for "custom" items.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "runtime/async/awaitable.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lg {

inline constexpr const char* STREAM_VALUES = "values";
inline constexpr const char* STREAM_UPDATES = "updates";
inline constexpr const char* STREAM_CUSTOM = "custom";
inline constexpr const char* STREAM_MESSAGES = "messages";

// How many items may wait for the consumer before the run (its step boundaries and its stream
// writers) waits too.
inline constexpr std::size_t STREAM_BUFFER_SIZE = 16;

struct StreamPart {
  std::string mode;
  rt::Value data;
};

namespace detail {

// A FIFO between one run and one consumer. send() waits while `STREAM_BUFFER_SIZE` items are
// queued; send_now() never waits (for synchronous callbacks). Once closed by the consumer, send()
// raises CancelledError and send_now() drops the item; once finished by the run, receive() drains
// what is left, then raises the run's error or gives none. (Not an rt::Channel: the consumer closes
// it, not the run, the run may go past the bound, and the end carries the run's error.)
class StreamQueue {
 public:
  rt::Awaitable<void> send(StreamPart part);
  void send_now(StreamPart part);
  rt::Awaitable<std::optional<StreamPart>> receive();
  void finish(std::exception_ptr error);
  void close();

 private:
  std::deque<StreamPart> items_;
  bool finished_ = false;
  bool closed_ = false;
  std::exception_ptr error_;
  rt::Event readable_;
  rt::Event writable_;
};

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
