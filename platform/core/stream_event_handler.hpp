// The handler that turns emitted events into a stream for a reader in another task: each event
// becomes the JSON text of its object ({"type": ..., "level": ..., "value": ...}), in the order
// emitted, and the stream ends once the handler is closed and every item before that has been read.
//
// The queue between emitter and reader is unbounded. The emitter is the model call, running inside
// the agent's graph; the reader is a stream that its consumer merges with the graph's own events
// and pulls at its own pace, or not at all (an agent keeps its emitter for runs nobody streams). A
// bound would make the model call wait for that reader, and so stall the very graph the reader is
// waiting on. What piles up is at most the output of the runs nobody reads; it is freed with the
// handler.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/core/event.hpp"
#include "runtime/async/stream.hpp"

namespace ornil::rt {
template <class T>
class Channel;
}  // namespace ornil::rt

namespace ornil_core {

class StreamEventHandler : public EventHandler {
 public:
  explicit StreamEventHandler(std::string name);

  ornil::rt::Awaitable<void> handle(const Event& event) override;
  // Ends the stream after the items already queued. Events handled later are dropped.
  ornil::rt::Awaitable<void> close() override;

  // The queued and future items. Each item is delivered once: two streams of one handler share the
  // items between them. A stream may outlive the handler.
  ornil::rt::AsyncStream<std::string> stream();

  bool closed() const noexcept;
  // Items emitted and not yet read.
  std::size_t pending() const noexcept;

  std::string type_name() const override { return "StreamEventHandler"; }

 private:
  // Unbounded, and shared with the streams so that they may outlive the handler.
  std::shared_ptr<ornil::rt::Channel<std::string>> queue_;
};

}  // namespace ornil_core
