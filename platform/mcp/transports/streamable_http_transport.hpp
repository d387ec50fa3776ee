// The streamable-HTTP transport (protocol 2025-03-26 and later): every message is a POST to one URL.
//
// The answer to a request is a JSON body or an event stream that carries the response (and perhaps
// server requests and notifications first); notifications and responses are answered 202. The
// session id the server assigns on initialize (Mcp-Session-Id) goes with every later request, as
// does the negotiated MCP-Protocol-Version. A 404 for a request that carried a session id means the
// server has forgotten the session: the connection ends with rt::ConnectionError, so the owner opens
// a new one. Closing sends DELETE for the session.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/mcp/transports/http_server_config.hpp"
#include "platform/mcp/transports/transport.hpp"

namespace ornil::mcp {

class StreamableHttpTransport final : public ClientTransport {
 public:
  // Opens nothing yet: the first POST connects. rt::ValueError for a URL that is not http(s).
  static rt::Awaitable<std::shared_ptr<StreamableHttpTransport>> open(HttpServerConfig config);
  ~StreamableHttpTransport() override;

  // For a request, returns once its answer has begun; the response itself arrives on receive().
  // rt::ConnectionError when the POST fails or the server refuses it.
  rt::Awaitable<void> send(JsonRpcMessage message) override;
  rt::Awaitable<std::optional<JsonRpcMessage>> receive() override;
  rt::Awaitable<void> close() override;
  bool ended() const noexcept override;
  rt::Awaitable<void> wait_ended() override;

  // The id the server assigned, once it has.
  const std::optional<std::string>& session_id() const noexcept;

  struct State;
  explicit StreamableHttpTransport(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ornil::mcp
