// One shape for every connection to an MCP server: a transport is made for one server from its name
// and its entry of the server table, `connect()` opens the connection and `close()` releases it.
//
//   std::shared_ptr<Transport> t = create_transport("files", config, TransportType::STDIO);
//   std::shared_ptr<ornil::mcp::ClientTransport> connection = co_await t->connect();
//   ornil::mcp::ClientSession session(connection);   // ... then, from the same task:
//   co_await t->close();
//
// The protocol layer's transport is one object both ways, so `connect()` hands it back whole: it
// stands for the read and write streams and for the context that owns them, and `ctx` keeps it.
// `connect()` first reads the entry's keys, as check_entry does, and raises a mistake there
// unwrapped, before anything is opened: rt::ValueError when the entry lacks what the transport
// needs (a URL, a command) or holds a value out of range (a "url" that is no http(s) URL, a
// "timeout" that is no positive number of seconds, a "max_connections" below 1), rt::TypeError for a
// key of the wrong kind (a "url" or "command" that is not a text, "headers" or "env" that are not
// maps of texts, "args" that is not a list of texts), each naming the server and the key. Whatever
// goes wrong while opening is rt::ConnectionError "{kind} connection failed for {server}: {error}",
// caused by the failure.
//
// Logs go to "ornil_agents.mcp.client.transports": URLs without user-info and with query values
// masked, header names but never their values, never the stdio environment.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mcp/client/tools_library.hpp"
#include "platform/mcp/transports/transport.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/enums.hpp"

namespace ornil_agents::mcp::client {

using ornil::mcp::MCPConfiguration;

ORNIL_STRING_ENUM(TransportType, (HTTP, "http"), (SSE, "sse"), (STDIO, "stdio"));

// Seconds an SSE or streamable-HTTP client waits to connect when the entry names no "timeout".
inline constexpr double DEFAULT_TIMEOUT = 30.0;

class Transport {
 public:
  // Stores both; opens nothing.
  Transport(std::string server_name, MCPConfiguration config);
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Reads the entry's keys (now, not earlier), opens the connection and returns it; `ctx` holds it
  // from then on. Errors as described above; cancellation passes unchanged.
  virtual ornil::rt::Awaitable<std::shared_ptr<ornil::mcp::ClientTransport>> connect() = 0;

  // Closes what `connect()` opened, once: nothing before a successful connect or after an earlier
  // close. A failure is logged as the warning "Error during transport cleanup for {server}: {error}"
  // and swallowed; cancellation passes. `ctx` keeps the closed connection.
  ornil::rt::Awaitable<void> close();

  const std::string server_name;
  const MCPConfiguration config;
  std::shared_ptr<ornil::mcp::ClientTransport> ctx;

 private:
  bool closed_ = false;
};

// The child is started without a shell; "env" holds variables laid over a small safe base of ours.
class StdioTransport final : public Transport {
 public:
  using Transport::Transport;
  ornil::rt::Awaitable<std::shared_ptr<ornil::mcp::ClientTransport>> connect() override;
};

// The URL gets "/sse" on its path unless the path ends with it.
class SSETransport final : public Transport {
 public:
  using Transport::Transport;
  ornil::rt::Awaitable<std::shared_ptr<ornil::mcp::ClientTransport>> connect() override;
};

// Streamable HTTP; the URL gets "/mcp" on its path unless the path ends with it. The session id the
// server assigns stays inside the connection.
class HTTPTransport final : public Transport {
 public:
  using Transport::Transport;
  ornil::rt::Awaitable<std::shared_ptr<ornil::mcp::ClientTransport>> connect() override;
};

// A new transport of that kind: the member or its exact text ("http", "sse", "stdio"). Anything
// else is rt::ValueError "Unsupported transport type: {transport_type}".
std::shared_ptr<Transport> create_transport(std::string server_name, MCPConfiguration config,
                                            TransportType transport_type);
std::shared_ptr<Transport> create_transport(std::string server_name, MCPConfiguration config,
                                            std::string_view transport_type);

// Reads, and so checks, every key a transport of that kind reads, opening nothing: the errors of
// `connect()` for a mistake in the entry. The connection manager checks an entry so once, before
// the first attempt of a run.
void check_entry(const std::string& server_name, const MCPConfiguration& config,
                 TransportType transport_type);

// The URL a transport connects to: trailing "/" of the path removed and `suffix` appended to the
// path unless it ends with it, before any query or fragment. rt::ValueError "URL is required for
// {kind} transport" when nothing is left.
std::string endpoint_url(std::string_view url, std::string_view suffix, std::string_view kind);

// The one place the connection managers get their transports from: create_transport unless a test
// has set another factory (for every manager, and so every session and pool, built after it).
using TransportFactory = std::function<std::shared_ptr<Transport>(
    const std::string& server_name, const MCPConfiguration& config, TransportType transport_type)>;
// Returns the factory in force before; an empty one restores create_transport.
TransportFactory set_transport_factory(TransportFactory factory);
std::shared_ptr<Transport> make_transport(const std::string& server_name, const MCPConfiguration& config,
                                          TransportType transport_type);

}  // namespace ornil_agents::mcp::client
