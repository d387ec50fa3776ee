// The MCP client of an agent: built by an agent kind from the agent's MCP server table, it holds the
// sessions to those servers and the tools they offer. The agent owns it and disposes of it with
// cleanup() when it replaces or drops it.
#pragma once

#include <vector>

#include "platform/chat/base_tool.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil_agents::mcp::client {

class BaseMCPClient {
 public:
  virtual ~BaseMCPClient() = default;

  // Opens a session to every configured server, once (later calls return at once until the next
  // clean-up); one server that cannot be reached fails the whole call. The base has nothing to open.
  virtual ornil::rt::Awaitable<void> initialize();
  // The tools of all configured servers, in the table's order, each keeping its MCP name,
  // description and input schema; a server whose tools cannot be listed is skipped. The base has
  // none.
  virtual ornil::rt::Awaitable<std::vector<ornil::lc::ToolPtr>> get_tools();
  // Closes the client's sessions and forgets its tools. Reports its own failures only in the log,
  // never raises them, and can be awaited on any loop, one made only for it included.
  virtual ornil::rt::Awaitable<void> cleanup() = 0;
};

}  // namespace ornil_agents::mcp::client
