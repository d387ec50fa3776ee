// What a client transport has received from the server and not yet handed to receive(): its
// messages, and word of the responses that were lost on the way, in the order they came.
#pragma once

#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "platform/mcp/transports/transport.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/async/channel.hpp"

namespace ornil::mcp::detail {

class Incoming {
 public:
  void push(JsonRpcMessage message) { items_.push(Item(std::move(message))); }
  void lose(LostResponse lost) { items_.push(Item(std::move(lost))); }
  // Ends the queue: what came before is still received, then none, or `error` raised.
  void close(std::exception_ptr error = nullptr) { items_.close(std::move(error)); }
  bool closed() const noexcept { return items_.closed(); }

  // ClientTransport::receive: the next message, LostResponseError for a lost response.
  rt::Awaitable<std::optional<JsonRpcMessage>> receive() {
    std::optional<Item> item = co_await items_.receive();
    if (!item) co_return std::nullopt;
    if (auto* lost = std::get_if<LostResponse>(&*item)) throw LostResponseError(std::move(*lost));
    co_return std::get<JsonRpcMessage>(std::move(*item));
  }

 private:
  using Item = std::variant<JsonRpcMessage, LostResponse>;
  rt::Channel<Item> items_;
};

}  // namespace ornil::mcp::detail
