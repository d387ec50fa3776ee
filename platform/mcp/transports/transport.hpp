// The client side of a connection to an MCP server: a stream of JSON-RPC messages each way.
//
// Every transport (stdio, streamable HTTP, SSE, the in-memory pair) has this one shape, and the
// client session runs over any of them. The server's serve_connection takes the same shape from the
// other side (the peer's end of a memory pair, the server's own stdio). receive() has one consumer at
// a time (the session's reader).
#pragma once

#include <optional>

#include "platform/mcp/types/framing.hpp"
#include "platform/mcp/types/jsonrpc.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {

// What receive() raises for a response that arrived but could not be read (a line over the limit,
// text that is not a message), or that a stream ended without: the request with that id will get no
// other answer. The connection goes on. The text says why, never what the message held.
class LostResponseError : public rt::ConnectionError {
 public:
  explicit LostResponseError(LostResponse lost)
      : rt::ConnectionError(lost.problem), id_(std::move(lost.id)) {}
  std::string_view type_name() const noexcept override { return "LostResponseError"; }
  const RequestId& id() const noexcept { return id_; }

 private:
  RequestId id_;
};

class ClientTransport {
 public:
  virtual ~ClientTransport() = default;

  // Sends one message to the server. rt::ConnectionError when the connection is closed or sending
  // fails. A send cancelled once it has begun writing still writes the whole message, so the stream
  // stays readable for the next one.
  virtual rt::Awaitable<void> send(JsonRpcMessage message) = 0;

  // The next message from the server; none once the connection has ended, and on every call after
  // that. rt::ConnectionError when it ended by a failure (the child died, the session expired).
  // LostResponseError for a response that will not come (the next call reads on).
  virtual rt::Awaitable<std::optional<JsonRpcMessage>> receive() = 0;

  // Nobody waits for the response to request `id` any more: it came, or its request timed out or was
  // cancelled. A transport that reads something for that request alone (the event stream that
  // answers a streamable-HTTP POST) stops reading it and lets go of what it held. Nothing by default.
  virtual void abandon(const RequestId& id) noexcept { (void)id; }

  // Ends the connection and releases what it holds. Never fails except by cancellation; a second
  // close does nothing.
  virtual rt::Awaitable<void> close() = 0;

  // True once the connection has ended: the peer went away (the child exited, the stream broke or
  // ended, the server expired the session) or close() was called. Messages that arrived before the
  // end may still wait in receive(). An owner watches this rather than reading, since the session is
  // the only reader.
  virtual bool ended() const noexcept = 0;
  // Returns once ended() is true; rt::CancelledError when cancelled while waiting.
  virtual rt::Awaitable<void> wait_ended() = 0;
};

}  // namespace ornil::mcp
