// The MCP client of an agent: built by an agent kind from the agent's MCP server table, it holds the
// sessions to those servers and the tools they offer. The agent owns it and disposes of it with
// cleanup() when it replaces or drops it.
#pragma once

#include "runtime/async/awaitable.hpp"

namespace ornil_agents::mcp::client {

class BaseMCPClient {
 public:
  virtual ~BaseMCPClient() = default;

  // Closes the client's sessions and forgets its tools. Reports its own failures only in the log,
  // never raises them, and can be awaited on any loop, one made only for it included.
  virtual ornil::rt::Awaitable<void> cleanup() = 0;
};

}  // namespace ornil_agents::mcp::client
