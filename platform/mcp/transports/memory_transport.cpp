#include "platform/mcp/transports/memory_transport.hpp"

#include <array>

#include "runtime/async/channel.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {

struct MemoryTransport::Link {
  // inboxes[i] holds what side i receives.
  std::array<rt::Channel<JsonRpcMessage>, 2> inboxes;
  rt::Event ended;  // both ends end together
};

std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> make_memory_transport_pair() {
  auto link = std::make_shared<MemoryTransport::Link>();
  return {std::make_shared<MemoryTransport>(link, 0), std::make_shared<MemoryTransport>(link, 1)};
}

rt::Awaitable<void> MemoryTransport::send(JsonRpcMessage message) {
  auto& inbox = link_->inboxes[1 - side_];
  if (inbox.closed()) throw rt::ConnectionError("Connection closed");
  inbox.push(std::move(message));
  co_return;
}

rt::Awaitable<std::optional<JsonRpcMessage>> MemoryTransport::receive() {
  auto link = link_;
  co_return co_await link->inboxes[side_].receive();
}

rt::Awaitable<void> MemoryTransport::close() {
  link_->inboxes[0].close();
  link_->inboxes[1].close();
  link_->ended.set();
  co_return;
}

bool MemoryTransport::ended() const noexcept { return link_->ended.is_set(); }

rt::Awaitable<void> MemoryTransport::wait_ended() {
  auto link = link_;
  co_await link->ended.wait();
}

}  // namespace ornil::mcp
