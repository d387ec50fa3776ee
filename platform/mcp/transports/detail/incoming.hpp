// What a client transport has received from the server and not yet handed to receive(): its
// messages, and word of the responses that were lost on the way, in the order they came.
//
// Bounded: at most MAX_MESSAGES messages, and MAX_BYTES bytes of the text they were read from, wait
// (one larger message still goes into an empty queue). A transport's reader waits in send() while
// the queue is full and reads no more meanwhile, so a server that sends faster than its messages are
// taken (a flood, a session that has stopped reading) is held back by its pipe or its connection,
// not by our memory. Nothing is dropped to make room: a response we wait for is never lost to a flood.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "platform/mcp/transports/transport.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp::detail {

class Incoming {
 public:
  static constexpr std::size_t MAX_MESSAGES = 1024;
  static constexpr std::size_t MAX_BYTES = 16 * 1024 * 1024;

  Incoming() : items_(MAX_MESSAGES, MAX_BYTES, [](const Item& item) { return item.bytes; }) {}

  // Queues a message read from `bytes` of text, waiting while the queue is full. Once the queue is
  // closed (the connection has ended) the message is dropped: nobody will receive it.
  rt::Awaitable<void> send(JsonRpcMessage message, std::size_t bytes) {
    Item item{Entry(std::move(message)), bytes};
    co_await put(std::move(item));
  }
  // Word of a response that will not come, in its place among the messages.
  rt::Awaitable<void> lose(LostResponse lost) {
    const std::size_t bytes = lost.problem.size();
    Item item{Entry(std::move(lost)), bytes};
    co_await put(std::move(item));
  }
  // What one text held: its messages, then word of the responses among what was skipped.
  rt::Awaitable<void> take(ReceivedMessages received) {
    for (std::size_t i = 0; i < received.messages.size(); ++i)
      co_await send(std::move(received.messages[i]), received.message_bytes[i]);
    for (auto& lost : received.lost_responses) co_await lose(std::move(lost));
  }

  // Ends the queue: what came before is still received, then none, or `error` raised.
  void close(std::exception_ptr error = nullptr) { items_.close(std::move(error)); }
  bool closed() const noexcept { return items_.closed(); }

  // ClientTransport::receive: the next message, LostResponseError for a lost response.
  rt::Awaitable<std::optional<JsonRpcMessage>> receive() {
    std::optional<Item> item = co_await items_.receive();
    if (!item) co_return std::nullopt;
    if (auto* lost = std::get_if<LostResponse>(&item->entry)) throw LostResponseError(std::move(*lost));
    co_return std::get<JsonRpcMessage>(std::move(item->entry));
  }

 private:
  using Entry = std::variant<JsonRpcMessage, LostResponse>;
  struct Item {
    Entry entry;
    std::size_t bytes;
  };

  rt::Awaitable<void> put(Item item) {
    if (items_.closed()) co_return;
    try {
      co_await items_.send(std::move(item));
    } catch (const rt::RuntimeError&) {
      // Closed while it waited for room, the one refusal of a send: nobody will receive it.
    }
  }

  rt::Channel<Item> items_;
};

}  // namespace ornil::mcp::detail
