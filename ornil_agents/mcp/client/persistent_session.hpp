// One MCP client session with one server, kept open across many tool calls.
//
//   PersistentMCPSession session("files", config);
//   co_await session.initialize();                    // connect, handshake, cache the tools
//   std::vector<ornil::mcp::Tool> tools = co_await session.list_tools();
//   ornil::rt::Map args{{"path", "a"}};
//   ornil::mcp::CallToolResult r = co_await session.call_tool("read", args);
//   co_await session.disconnect();
//
// The session owns one connection manager for its whole life and goes through it for every
// (re-)initialisation: a connection that has gone is noticed by the next call, list or read, which
// initialises the session again first ("Reconnecting session for {server}"). Calls take no lock, so
// any number may be in flight; a failed call is rt::ConnectionError "{operation} failed on {server}:
// {e}", and when the connection is gone by then the session is marked for reconnection. A tool's own
// failure is a result with isError, returned like any other. initialize() raises rt::ConnectionError
// "Failed to initialize MCP session for {server}: {e}" after cleaning up; disconnect() never raises.
//
// Every request waits at most the entry's "request_timeout" (DEFAULT_REQUEST_TIMEOUT) for its
// answer; a call that times out fails as above and leaves the session ready.
//
// The tools are listed once per initialisation, every page of them; a server that announces the
// resources capability is asked for its resources once too (only their number is logged, but a
// failing answer fails the initialisation). Cancelling initialize() or disconnect() stops the
// connection manager before the cancellation goes on. Logs go to
// "ornil_agents.mcp.client.persistent_session"; tool arguments only at DEBUG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/mcp/client/connection_manager.hpp"
#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/types/resource.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::mcp::client {

class PersistentMCPSession {
 public:
  // Builds the connection manager; connects nothing.
  PersistentMCPSession(std::string server_name, MCPConfiguration config);
  PersistentMCPSession(const PersistentMCPSession&) = delete;
  PersistentMCPSession& operator=(const PersistentMCPSession&) = delete;

  // Brings the session up, once: later and concurrent calls wait for the first and return.
  ornil::rt::Awaitable<void> initialize();
  // The server's tools/call result as it came.
  ornil::rt::Awaitable<ornil::mcp::CallToolResult> call_tool(std::string name, ornil::rt::Map arguments);
  ornil::rt::Awaitable<ornil::mcp::ReadResourceResult> read_resource(std::string uri);
  // A copy of the cached tools, after making sure the session is up.
  ornil::rt::Awaitable<std::vector<ornil::mcp::Tool>> list_tools();
  // The number of cached tools, without any check.
  std::size_t get_tools_count() const noexcept { return tools.size(); }
  // Initialises the session again when it is not initialised or its connection has gone.
  ornil::rt::Awaitable<void> ensure_connected();
  // Closes the client session and stops the connection manager; raises nothing but cancellation.
  ornil::rt::Awaitable<void> disconnect();

  // Initialised, and the connection manager still holds the connection.
  bool is_initialized() const noexcept;

  // Pages of tools/list followed at most, should a server keep handing out cursors.
  static constexpr int MAX_TOOL_PAGES = 100;
  // Seconds any one request waits for its answer unless the entry's "request_timeout" says
  // otherwise, as the protocol's own SDK waits.
  static constexpr double DEFAULT_REQUEST_TIMEOUT = 60.0;

  const std::string server_name;
  const MCPConfiguration config;
  const std::unique_ptr<MCPConnectionManager> connection_manager;
  std::shared_ptr<ornil::mcp::ClientSession> client_session;
  std::vector<ornil::mcp::Tool> tools;

 private:
  ornil::rt::Awaitable<void> initialize_locked();
  ornil::rt::Awaitable<std::vector<ornil::mcp::Tool>> list_every_tool();
  ornil::rt::Awaitable<void> cleanup_on_error();
  ornil::rt::Awaitable<void> close_client_session();
  ornil::rt::Awaitable<ornil::mcp::ReadResourceResult> execute_read_resource(std::string uri);
  [[noreturn]] void handle_connection_error(std::exception_ptr error, const std::string& operation);

  bool initialized_ = false;
  std::uint64_t client_session_loop_ = 0;  // the loop the client session reads on
  ornil::rt::Mutex lock_;
};

}  // namespace ornil_agents::mcp::client
