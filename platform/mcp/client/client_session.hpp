// The client side of an MCP session over any transport.
//
//   auto [client_end, server_end] = make_memory_transport_pair();   // or a stdio/HTTP/SSE transport
//   ClientSession session(transport);
//   InitializeResult init = co_await session.initialize();
//   ListToolsResult tools = co_await session.list_tools();
//   rt::Map args{{"message", "hi"}};
//   CallToolResult r = co_await session.call_tool("echo", args);
//   co_await session.close();
//
// The session reads the transport in a task of its own, from construction until close(), and matches
// responses to requests by id, so any number of requests may be in flight at once. It answers the
// server's ping, refuses every other server request with method-not-found (this client offers no
// capabilities), and ignores notifications. Answers go out from tasks of their own, at most
// MAX_ANSWERS_IN_FLIGHT at once: while that many wait to be sent the reader reads no further, so a
// server that floods us with requests and does not read the answers is held back by its transport
// (the transport's queue of received messages is bounded too), not by our memory, and a request of
// ours that times out meanwhile says so. A response the transport reports lost fails its request
// at once. When the transport ends, every pending and later request fails with rt::ConnectionError,
// and wait_closed() returns: that is how an owner learns that the connection died and must be opened
// again. The session never closes the transport: its owner does.
//
// Each request is sent by a task of its own, so that its time-out also bounds a send that cannot end
// (a server that stops reading, an HTTP answer that never begins); notifications and answers are
// sent the same way, each bounded by the request time-out. A request given up on, by its
// time-out or by the caller's cancellation, is cancelled on the server with notifications/cancelled
// once it has been sent; initialize never is, as the protocol asks. However a request ends, the
// transport is told that nobody waits for its response (ClientTransport::abandon), so what it reads
// for that request alone (a streamable-HTTP answer's event stream) stops with it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/mcp/transports/transport.hpp"
#include "platform/mcp/types/capabilities.hpp"
#include "platform/mcp/types/lifecycle.hpp"
#include "platform/mcp/types/resource.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil::mcp {

struct ClientSessionOptions {
  Implementation client_info = default_client_info();
  ClientCapabilities capabilities{};
  // The longest wait for any one request, sending included, in seconds; none waits as long as the
  // connection lives.
  std::optional<double> request_timeout{};
};

class ClientSession {
 public:
  // The most answers to the server's requests under way at once.
  static constexpr std::size_t MAX_ANSWERS_IN_FLIGHT = 64;

  // Starts reading the transport; needs a running loop. Two constructors rather than a defaulted
  // argument, which GCC 12 destroys twice when the caller is a coroutine.
  explicit ClientSession(std::shared_ptr<ClientTransport> transport);
  ClientSession(std::shared_ptr<ClientTransport> transport, ClientSessionOptions options);
  // Stops reading, as close() does, without waiting.
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // The handshake: initialize with our newest version, then notifications/initialized, each within
  // the request time-out. Fails with rt::RuntimeError when the server chooses a version we do not
  // speak (nothing more is sent then).
  rt::Awaitable<InitializeResult> initialize();
  rt::Awaitable<void> ping();
  // One page of tools; the next page's cursor is in next_cursor.
  rt::Awaitable<ListToolsResult> list_tools(std::optional<std::string> cursor = std::nullopt);
  // A tool's own failure is a result with isError, not an error. `timeout` overrides the session's.
  rt::Awaitable<CallToolResult> call_tool(std::string name, std::optional<rt::Map> arguments = std::nullopt,
                                          std::optional<double> timeout = std::nullopt);
  rt::Awaitable<ListResourcesResult> list_resources(std::optional<std::string> cursor = std::nullopt);
  rt::Awaitable<ReadResourceResult> read_resource(std::string uri);

  // Any request: its result, McpError for an error response, rt::TimeoutError when no response came
  // in time (the server is then told the request is cancelled), rt::ConnectionError "The response to
  // {method} was lost: {why}" when the transport dropped it, rt::ConnectionError when the connection
  // is or becomes closed.
  rt::Awaitable<rt::Map> send_request(std::string method, std::optional<rt::Map> params,
                                      std::optional<double> timeout = std::nullopt);
  // rt::TimeoutError "Timed out while sending {method}. Waited {n} seconds." when it could not be sent
  // within the request time-out (the server does not read); rt::ConnectionError as for a request.
  rt::Awaitable<void> send_notification(std::string method, std::optional<rt::Map> params = std::nullopt);

  // The server's answer to initialize, once the handshake has succeeded.
  const std::optional<InitializeResult>& initialize_result() const noexcept;

  // True once the transport has ended or close() was called.
  bool closed() const noexcept;
  // Returns once closed() is true.
  rt::Awaitable<void> wait_closed();
  // Stops reading; pending requests fail with rt::ConnectionError "Connection closed".
  rt::Awaitable<void> close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ornil::mcp
