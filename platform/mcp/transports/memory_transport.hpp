// Two transports joined back to back in memory: what one end sends, the other receives. For running
// a client session against an in-process peer (tests, or a server in the same program).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/mcp/transports/transport.hpp"

namespace ornil::mcp {

class MemoryTransport;

struct MemoryTransportOptions {
  // The most bytes (of the messages' JSON text) that may wait in one direction for the other end to
  // receive them; a message heavier than that alone still goes when nothing waits. 0: no bound.
  std::size_t max_queued_bytes = 0;
};

// The two ends. Closing either ends both: receive() then gives none once what
// was sent before has been received, and send() fails with rt::ConnectionError. A send past
// max_queued_bytes fails the connection instead: what waits either way is dropped, that send and
// every later one fail, and receive() raises rt::ConnectionError on both ends.
std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> make_memory_transport_pair(
    MemoryTransportOptions options = {});

class MemoryTransport final : public ClientTransport {
 public:
  struct Link;
  MemoryTransport(std::shared_ptr<Link> link, int side) : link_(std::move(link)), side_(side) {}

  rt::Awaitable<void> send(JsonRpcMessage message) override;
  rt::Awaitable<std::optional<JsonRpcMessage>> receive() override;
  rt::Awaitable<void> close() override;
  bool ended() const noexcept override;
  rt::Awaitable<void> wait_ended() override;

 private:
  std::shared_ptr<Link> link_;
  int side_;
};

}  // namespace ornil::mcp
