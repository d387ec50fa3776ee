// The streamable-HTTP transport (protocol 2025-03-26 and later): every message is a POST to one URL.
//
// The answer to a request is a JSON body or an event stream that carries the response (and perhaps
// server requests and notifications first); notifications and responses are answered 202. The
// session id the server assigns on initialize (Mcp-Session-Id) goes with every later request, as
// does the negotiated MCP-Protocol-Version. A 404 for a request that carried a session id means the
// server has forgotten the session: the connection ends with rt::ConnectionError, so the owner opens
// a new one. Closing sends DELETE for the session.
//
// A POST and its answer hold one connection from the POST to the answer's end: at most
// config.max_connections at once, the rest waiting their turn in the order they came, and a
// connection whose answer has ended is kept for the next message. An event stream is read up to
// its request's response and then only to its end, within config.timeout (what else comes is
// dropped, and with it the connection); a request nobody waits for any more (abandon()) stops its
// stream at once.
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
  // Stops reading the event stream that answers request `id`, if one is still read: its connection
  // closes, and the next message waiting for one has its turn.
  void abandon(const RequestId& id) noexcept override;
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
