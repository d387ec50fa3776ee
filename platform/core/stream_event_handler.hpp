// The handler that turns emitted events into a stream for a reader in another task, in the order
// emitted: stream() gives each event as the JSON text of its object ({"type": ..., "level": ...,
// "value": ...}), for a reader that passes text on; events() gives the events themselves, for a
// reader in this process that wants the values (no JSON text made and read back). A list or mapping
// is copied when it is handled, so both read it as it was emitted; an event JSON cannot write fails
// its emit, whichever reader is open. A stream ends once the handler is closed and every item
// before that has been read.
//
// A stream carries what is emitted while it is open, from stream() until it ends or is dropped: an
// event emitted while no stream is open is dropped, and what the open streams leave unread goes when
// the last of them does. So a stream opened for a run starts empty: the tokens of an earlier run
// nobody streamed (an agent keeps its emitter across runs) never reach it. Open the stream before
// starting the run it is to carry.
//
// The queue between emitter and reader is unbounded. The emitter is the model call, running inside
// the agent's graph; the reader is a stream that its consumer merges with the graph's own events
// and pulls at its own pace. A bound would make the model call wait for that reader, and so stall
// the very graph the reader is waiting on. What piles up is what the open streams have not read yet.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/core/event.hpp"
#include "runtime/async/stream.hpp"

namespace ornil_core {

namespace detail {
struct StreamHandlerQueue;
}  // namespace detail

class StreamEventHandler : public EventHandler {
 public:
  explicit StreamEventHandler(std::string name);

  ornil::rt::Awaitable<void> handle(const Event& event) override;
  // Ends the stream after the items already queued. Events handled later are dropped.
  ornil::rt::Awaitable<void> close() override;

  // The items emitted from now on. Each item is delivered once: two streams open at once (of either
  // kind) share the items between them. A stream may outlive the handler.
  ornil::rt::AsyncStream<std::string> stream();
  ornil::rt::AsyncStream<Event> events();

  bool closed() const noexcept;
  // Items emitted while a stream was open and not yet read.
  std::size_t pending() const noexcept;

  std::string type_name() const override { return "StreamEventHandler"; }

 private:
  // Shared with the streams so that they may outlive the handler.
  std::shared_ptr<detail::StreamHandlerQueue> queue_;
};

}  // namespace ornil_core
