// Two transports joined back to back in memory: what one end sends, the other receives. For running
// a client session against an in-process peer (tests, or a server in the same program).
#pragma once

#include <memory>
#include <utility>

#include "platform/mcp/transports/transport.hpp"

namespace ornil::mcp {

class MemoryTransport;

// The two ends. Closing either ends both: receive() then gives none once what
// was sent before has been received, and send() fails with rt::ConnectionError.
std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> make_memory_transport_pair();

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
