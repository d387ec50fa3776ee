// At most one persistent session per MCP server, made and initialised on first demand.
//
//   MCPSessionPool pool;
//   co_await pool.initialize_all_sessions(servers);        // the whole server table, in its order
//   std::vector<ornil::mcp::Tool> tools = co_await pool.get_all_tools();
//   auto session = pool.get_session("files");              // rt::KeyError when there is none
//   co_await session->call_tool("read", args);
//   co_await pool.close_all_sessions();
//
// One fair lock guards the table and is held across a whole session initialisation, so servers come
// up one after another, in the order asked. A session enters the table only once its initialisation
// has succeeded and leaves it only through close_session or close_all_sessions; reconnecting is the
// session's own business. initialize_all_sessions tries every server even after one has failed, then
// closes every session and raises the first failure. Logs go to
// "ornil_agents.mcp.client.session_pool".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/mcp/client/persistent_session.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::mcp::client {

using SessionPtr = std::shared_ptr<PersistentMCPSession>;

class MCPSessionPool {
 public:
  // Server names with their sessions, in the order they were stored.
  using Sessions = std::vector<std::pair<std::string, SessionPtr>>;

  MCPSessionPool() = default;
  MCPSessionPool(const MCPSessionPool&) = delete;
  MCPSessionPool& operator=(const MCPSessionPool&) = delete;

  // The stored session, as it is; else a new one, initialised under the lock and stored once that
  // has succeeded. A failed initialisation disconnects the new session and raises its error.
  ornil::rt::Awaitable<SessionPtr> get_or_create_session(std::string server_name, MCPConfiguration config);
  // Every server of the table (name → entry), in its order; nothing once the pool is initialised.
  // rt::TypeError for an entry that is not a map, as that server's failure.
  ornil::rt::Awaitable<void> initialize_all_sessions(ornil::rt::Map server_configs);

  // The sessions whose connection is live, in table order (a new map).
  Sessions get_all_active_sessions() const;
  std::vector<std::string> active_sessions() const;

  // Every session's cached tools, in table order; a server that fails is logged and left out, and
  // a session no longer in the table by the time its turn comes is skipped.
  ornil::rt::Awaitable<std::vector<ornil::mcp::Tool>> get_all_tools();
  // Disconnects the server's session, if stored, and removes it whatever the disconnect did.
  ornil::rt::Awaitable<void> close_session(std::string server_name);
  // Disconnects every session at once, then empties the table; never raises but cancellation.
  ornil::rt::Awaitable<void> close_all_sessions();

  bool is_initialized() const noexcept { return initialized_; }
  std::size_t session_count() const noexcept { return sessions.size(); }
  // rt::KeyError "Session '{server_name}' not found" for a name not in the table.
  SessionPtr get_session(const std::string& server_name) const;

  Sessions sessions;

 private:
  ornil::rt::Awaitable<void> initialize_single_session(std::string server_name, ornil::rt::Value config);
  ornil::rt::Awaitable<void> close_single_session(std::string server_name);
  SessionPtr find(const std::string& server_name) const;
  bool holds(const std::string& server_name, const SessionPtr& session) const;

  ornil::rt::Mutex lock_;
  bool initialized_ = false;
};

}  // namespace ornil_agents::mcp::client
