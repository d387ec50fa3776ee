/*
 * Joins two transports through one shared Link holding an inbox per direction and a single ended
 * event. A send puts its message straight into the other side's inbox without waiting, and receive
 * waits on its own. Closing either end, or overfilling either inbox, therefore ends both
 * directions at once.
 */
#include "platform/mcp/transports/memory_transport.hpp"

#include <array>
#include <functional>
#include <string>

#include "runtime/async/channel.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

using Inbox = rt::Channel<JsonRpcMessage>;

std::function<std::size_t(const JsonRpcMessage&)> weigher(std::size_t max_queued_bytes) {
  if (max_queued_bytes == 0) return nullptr;  // nothing to count: spare the serializing
  return [](const JsonRpcMessage& message) { return serialize_message(message).size(); };
}

}  // namespace

struct MemoryTransport::Link {
  explicit Link(std::size_t max_queued_bytes)
      : inboxes{Inbox(Inbox::UNBOUNDED, max_queued_bytes ? max_queued_bytes : Inbox::UNBOUNDED,
                      weigher(max_queued_bytes)),
                Inbox(Inbox::UNBOUNDED, max_queued_bytes ? max_queued_bytes : Inbox::UNBOUNDED,
                      weigher(max_queued_bytes))},
        max_queued_bytes(max_queued_bytes) {}

  // The receiving side fell too far behind: the connection ends, dropping what waits.
  void fail() {
    // Written before the inboxes are abandoned, so a receiver that wakes with no message finds the
    // text and raises instead of reporting a clean end.
    failure = "Connection closed: more than " + std::to_string(max_queued_bytes) +
              " bytes of messages were waiting to be received";
    for (auto& inbox : inboxes) inbox.abandon();
    ended.set();
  }

  // inboxes[i] holds what side i receives.
  std::array<Inbox, 2> inboxes;
  std::size_t max_queued_bytes;
  std::string failure;  // why the connection failed; empty while it has not
  rt::Event ended;      // both ends end together
};

std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> make_memory_transport_pair(
    MemoryTransportOptions options) {
  auto link = std::make_shared<MemoryTransport::Link>(options.max_queued_bytes);
  return {std::make_shared<MemoryTransport>(link, 0), std::make_shared<MemoryTransport>(link, 1)};
}

rt::Awaitable<void> MemoryTransport::send(JsonRpcMessage message) {
  // Side 0 writes to inboxes[1] and side 1 to inboxes[0], each the other's receiving box.
  auto& inbox = link_->inboxes[1 - side_];
  if (inbox.closed())
    throw rt::ConnectionError(link_->failure.empty() ? "Connection closed" : link_->failure);
  // The message count is unbounded and a closed inbox was ruled out above, so a refusal here means
  // the byte bound was passed.
  if (!inbox.try_send(std::move(message))) {
    link_->fail();
    throw rt::ConnectionError(link_->failure);
  }
  co_return;
}

rt::Awaitable<std::optional<JsonRpcMessage>> MemoryTransport::receive() {
  // The local copy keeps the Link alive while this coroutine is suspended, even if the transport
  // is destroyed meanwhile.
  auto link = link_;
  std::optional<JsonRpcMessage> message = co_await link->inboxes[side_].receive();
  if (!message && !link->failure.empty()) throw rt::ConnectionError(link->failure);
  co_return message;
}

rt::Awaitable<void> MemoryTransport::close() {
  // Leaves failure empty, so later sends report a plain "Connection closed" and a drained
  // receive() gives none.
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
