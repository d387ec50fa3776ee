// The connection to one MCP server, opened and closed by a background task of its own.
//
//   MCPConnectionManager manager("files", config);
//   std::shared_ptr<ornil::mcp::ClientTransport> connection = co_await manager.start();
//   ornil::mcp::ClientSession session(connection);   // the owner only uses the connection
//   ...
//   co_await manager.stop();                          // the task closes the transport
//
// Every start() begins a fresh connection run: the transport kind is chosen from the entry (the
// "transport" name, else auto-detection), the entry is checked (its retry keys and, by
// check_entry, every key the transport reads), then up to "max_retries" attempts (3), each with a
// new transport, waiting "initial_retry_delay" (1.0 s) after the first failure and twice as long
// after each further one. A mistake in the entry (rt::ValueError, rt::TypeError: a missing URL or
// command, a key of the wrong kind or out of range) ends the run at once, before any attempt, as
// does a transport's own such error; after the last failed attempt the run fails with
// rt::ConnectionError "Failed to establish connection to {server} after {n} attempts: {e}". start()
// raises the run's error itself, unchanged.
//
// The task holds the connection until stop() or until the transport reports its end (the child
// exited, the stream broke, the server forgot the session): is_connected() is false from that
// moment, and the owner's next start() opens a new connection.
//
// Cancelling start() stops the run it began (the transport is closed, a stdio child reaped) before
// the cancellation goes on. Destroying the manager cancels its task, whose clean-up still closes the
// transport. A connection opened on a loop that has ended since is dead: stop() and start() on a
// later loop drop it without touching what belonged to the old one.
//
// Logs go to "ornil_agents.mcp.client.connection_manager"; URLs there are as logs may show them.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ornil_agents/mcp/client/transports.hpp"
#include "platform/mcp/transports/transport.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::mcp::client {

class MCPConnectionManager {
 public:
  // The names the "transport" key accepts, after lower-casing and "_" → "-", in this order.
  static constexpr std::array<std::pair<std::string_view, TransportType>, 4> TRANSPORT_ALIASES{{
      {"http", TransportType::HTTP},
      {"streamable-http", TransportType::HTTP},
      {"sse", TransportType::SSE},
      {"stdio", TransportType::STDIO},
  }};

  // How long stop() lets the task close the connection before cancelling it, in seconds. A
  // setting of the process so that tests can make it short.
  static inline double stop_grace_seconds = 5.0;

  // Reads "max_retries" and "initial_retry_delay"; opens nothing.
  MCPConnectionManager(std::string server_name, MCPConfiguration config);
  // Cancels a task still running (its clean-up closes the transport).
  ~MCPConnectionManager();
  MCPConnectionManager(const MCPConnectionManager&) = delete;
  MCPConnectionManager& operator=(const MCPConnectionManager&) = delete;

  // Opens a new connection and returns it, or raises the error that ended the run. A task of an
  // earlier start still running is stopped first.
  ornil::rt::Awaitable<std::shared_ptr<ornil::mcp::ClientTransport>> start();
  // Asks the task to close the connection and returns once it has; past stop_grace_seconds the task
  // is cancelled and the warning "Connection manager for {server} did not stop gracefully" logged.
  // Raises nothing of its own; a manager never started returns after its debug line.
  ornil::rt::Awaitable<void> stop();

  // A connection is held by a running task of this loop, no stop was asked, and the transport has
  // not ended.
  bool is_connected() const noexcept;

  // The transport choice: the "transport" name through TRANSPORT_ALIASES (an unknown one is the
  // warning "Unknown explicit transport '{name}'. Falling back to auto-detection."), else
  // auto-detection. rt::TypeError when "transport" is present but not a text.
  TransportType get_transport_type() const;
  // "command" present (whatever its value): stdio; else "url" present: SSE when its path ends with
  // "/sse", else streamable HTTP; else stdio. rt::TypeError for a "url" that is not a text.
  TransportType auto_detect_transport_type() const;

  const std::string server_name;
  const MCPConfiguration config;
  // As configured, 3 and 1.0 when absent; checked when a run starts: "max_retries" must be an
  // integer (not a bool: rt::TypeError) of at least 1 (rt::ValueError "MCP server '{server}':
  // \"max_retries\" must be at least 1"), "initial_retry_delay" a number of seconds, not negative.
  const ornil::rt::Value max_retries;
  const ornil::rt::Value initial_retry_delay;

  // The kind chosen by the latest run, kept after it ends.
  std::optional<TransportType> transport_type() const noexcept;
  // The transport of the running run's latest attempt; null once the run's clean-up is done, which
  // lets go of everything the run opened, so that nothing of it outlives the loop it ran on.
  std::shared_ptr<Transport> transport() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::optional<ornil::rt::Task<void>> task_;
};

}  // namespace ornil_agents::mcp::client
