// The SSE transport (protocol 2024-11-05): a GET opens an event stream from the server; its first
// event, "endpoint", names the URL to which every client message is then POSTed. Server messages
// arrive as "message" events on the stream.
//
// The endpoint must have the stream's origin (scheme, host and port): a server, or anyone who can
// inject an event, must not be able to redirect our messages, and the headers we send with them, to
// another host. An endpoint of another origin fails the connection.
//
// The POSTs go at most config.max_connections at once, the rest waiting their turn in the order they
// came, over connections kept for the next one; the event stream is one connection more. A stream
// that breaks by what the server sent (an event past the reader's bound, framing the client refuses)
// ends the connection with rt::RemoteProtocolError, any other end with rt::ConnectionError.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/mcp/transports/http_server_config.hpp"
#include "platform/mcp/transports/transport.hpp"

namespace ornil::mcp {

class SseTransport final : public ClientTransport {
 public:
  // Opens the stream and waits for the endpoint, at most config.timeout seconds. rt::ValueError for
  // a URL that is not http(s); rt::ConnectionError when the stream cannot be opened, ends or names
  // no endpoint in time, or names one of another origin.
  static rt::Awaitable<std::shared_ptr<SseTransport>> open(HttpServerConfig config);
  ~SseTransport() override;

  // rt::ConnectionError when the POST fails or is refused.
  rt::Awaitable<void> send(JsonRpcMessage message) override;
  // rt::ConnectionError when the event stream ended or broke without our close().
  rt::Awaitable<std::optional<JsonRpcMessage>> receive() override;
  rt::Awaitable<void> close() override;
  bool ended() const noexcept override;
  rt::Awaitable<void> wait_ended() override;

  // The endpoint messages are posted to.
  const std::string& endpoint() const noexcept;

  struct State;
  explicit SseTransport(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ornil::mcp
