#include "ornil_agents/mcp/client/base_mcp_client.hpp"

namespace ornil_agents::mcp::client {

ornil::rt::Awaitable<void> BaseMCPClient::initialize() { co_return; }

ornil::rt::Awaitable<std::vector<ornil::lc::ToolPtr>> BaseMCPClient::get_tools() {
  co_return std::vector<ornil::lc::ToolPtr>{};
}

}  // namespace ornil_agents::mcp::client
