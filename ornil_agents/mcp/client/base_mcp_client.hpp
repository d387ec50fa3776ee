// The MCP client of an agent: the one object through which it reaches the servers of its MCP server
// table. It owns one session pool for its whole life, opens one persistent session per server on
// its first initialisation, keeps a snapshot of every server's tools, calls tools and reads
// resources over those sessions, and closes them all on clean-up.
//
//   auto client = std::make_shared<LangchainMCPClient>(servers);  // a framework adapter
//   co_await client->initialize();                                // connects, once
//   Tools tools = co_await client->get_tools();                   // the framework's tools
//   rt::Map args{{"path", "a"}};
//   CallToolResult r = co_await client->call_tool("files", "read", args);
//   co_await client->cleanup();                                   // closes every session
//
// Turning MCP tools into an agent framework's tools is a framework adapter's work (get_tools); the
// base hands them the raw tools. The agent owns the client through a shared_ptr, and what the
// adapters hand out holds it weakly, so dropping the agent's hold lets the client go.
//
// Nothing connects before initialize(); the session, tool-call and resource operations run it
// first themselves. One fair lock serialises initialisations, and concurrent first calls initialise
// once. A failed initialisation is logged, cleaned up (through the object's own cleanup) and raised
// as it came; a cancelled one is neither. cleanup() never raises an ordinary error, takes no lock,
// and also closes sessions a cancelled or half-failed initialisation left in the pool. Logs go to
// "ornil_agents.mcp.client.base_mcp_client".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ornil_agents/mcp/client/session_pool.hpp"
#include "platform/chat/base_tool.hpp"
#include "platform/mcp/client/tools_library.hpp"
#include "platform/mcp/types/resource.hpp"
#include "platform/mcp/types/tool.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::mcp::client {

class BaseMCPClient : public ornil::mcp::MCPClient, public std::enable_shared_from_this<BaseMCPClient> {
 public:
  using Tools = std::vector<ornil::lc::ToolPtr>;

  // Keeps the server table (a map from server name to its configuration) as given; connects
  // nothing. rt::TypeError when it is not a map.
  explicit BaseMCPClient(ornil::rt::Value servers);
  // A client of an empty table.
  BaseMCPClient();
  BaseMCPClient(const BaseMCPClient&) = delete;
  BaseMCPClient& operator=(const BaseMCPClient&) = delete;

  // Opens a session to every configured server, in table order, and caches their tools; later
  // calls return at once until the next clean-up. One server that cannot be reached fails the
  // whole call, with that server's error.
  virtual ornil::rt::Awaitable<void> initialize();

  // The framework's tools of every configured server, in table order. The base has none.
  virtual ornil::rt::Awaitable<Tools> get_tools();
  // The framework's tools of one server; "" means every server. The base has none.
  virtual ornil::rt::Awaitable<Tools> get_tools(std::string server);

  // The raw MCP tools: of every server from the snapshot taken at initialisation ("" or no
  // argument), or of one server as its session lists them now. Initialises first when needed (its
  // error propagates); for a named server it never raises an ordinary error: an unknown name, a
  // missing session and a failed listing each log a line and give an empty list.
  ornil::rt::Awaitable<std::vector<ornil::mcp::Tool>> get_raw_mcp_tools(std::string server = {});
  // The number of cached tools of every server ("") or of one server's session; 0 before
  // initialisation and for an unknown name. Never raises, copies nothing.
  std::size_t get_tools_count(std::string_view server = {}) const;

  // The pool's session for the server, as it is. rt::KeyError "Session '{name}' not found" when
  // the pool holds none.
  ornil::rt::Awaitable<SessionPtr> get_session(std::string server_name);
  // The server's tools/call result as it came, isError results included; the tool name and the
  // arguments go to the server unchecked. Failures are logged and raised as they came.
  ornil::rt::Awaitable<ornil::mcp::CallToolResult> call_tool(std::string server_name, std::string tool_name,
                                                             ornil::rt::Map arguments);
  // The server's resources/read result as it came. Failures are logged and raised as they came.
  ornil::rt::Awaitable<ornil::mcp::ReadResourceResult> read_resource(std::string server_name,
                                                                     std::string resource_uri);

  // Closes every session of the pool and forgets the tools. Ordinary errors are only logged;
  // cancellation propagates once the client's state has been reset.
  virtual ornil::rt::Awaitable<void> cleanup();

  // True from a successful initialize() to the next cleanup().
  bool is_initialized() const noexcept { return _initialized; }
  // The sessions that are initialised and connected now (none before initialisation).
  MCPSessionPool::Sessions active_sessions() const;
  // The sessions the pool holds, whatever their state.
  std::size_t get_session_count() const noexcept { return session_pool.session_count(); }

  // The configured server a resource belongs to: the server its annotations name when that one is
  // configured, else the table's first. rt::ValueError "Failed to determine server for resource
  // {uri}: {error}" when there is none.
  std::string _determine_server_name_for_resource(const ornil::mcp::MCPResource& resource) const;
  // The annotated server when it is configured; none otherwise (a warning for an unconfigured one).
  std::optional<std::string> _get_annotated_server(const ornil::mcp::MCPResource& resource) const;
  // The table's first server (a warning when there are several); rt::ValueError for an empty table.
  std::string _get_default_server() const;

  MCPSessionPool session_pool;

 protected:
  // Every server's tools as the last successful initialisation collected them.
  std::vector<ornil::mcp::Tool> _tools_cache;
  bool _initialized = false;
  ornil::rt::Mutex _init_lock;

 private:
  ornil::rt::Awaitable<void> initialize_locked();
  bool configured(std::string_view server) const;
};

}  // namespace ornil_agents::mcp::client
