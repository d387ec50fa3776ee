// The MCP tools of the agent-kit agent: its client kind, and its servers' tools registered with the
// kit agent on the first run.
#include <algorithm>

#include "ornil_agents/agent/detail/google_adk_agent_logger.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "ornil_agents/mcp/client/google_adk/client.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace adk = ornil::adk;
using mcp::client::GoogleADKMCPClient;

void GoogleADKAgent::_initialize_mcp_client() {
  const rt::Map table = mcp_config();
  _set_mcp_client_safely(table.empty() ? nullptr : std::make_shared<GoogleADKMCPClient>(rt::Value(table)));
}

rt::Awaitable<void> GoogleADKAgent::_register_mcp_tools() {
  std::exception_ptr failure;
  try {
    detail::google_adk_agent_logger().info("GoogleADKAgent '" + name +
                                           "': Registering persistent MCP tools.");
    auto client = std::dynamic_pointer_cast<GoogleADKMCPClient>(mcp_client);
    if (!client) {
      detail::google_adk_agent_logger().debug(
          "MCP not configured for this agent; skipping MCP tool registration");
      co_return;
    }
    co_await client->initialize();
    GoogleADKMCPClient::AdkTools fetched = co_await client->get_adk_tools();
    if (fetched.empty()) {
      detail::google_adk_agent_logger().warning("No MCP tools retrieved for ADK agent.");
      co_return;
    }
    // A registration replaces the tools of the one before (the client may have been rebuilt for
    // another loop): kept, they would stay bound to a closed client and clash by name.
    auto candidate = std::make_shared<rt::List>();
    for (const rt::Value& tool : *tools) {
      const adk::ToolPtr kit_tool = tool.object_as<adk::BaseTool>();
      if (std::find(mcp_tools_.begin(), mcp_tools_.end(), kit_tool) == mcp_tools_.end())
        candidate->push_back(tool);
    }
    std::vector<adk::ToolPtr> registered(fetched.begin(), fetched.end());
    for (const adk::ToolPtr& tool : registered) candidate->push_back(rt::Value(tool));
    detail::google_adk_agent_logger().info("GoogleADKAgent '" + name + "': Added " +
                                           std::to_string(registered.size()) +
                                           " persistent MCP tools as ADK FunctionTools.");
    // The list becomes the agent's only with a kit agent built from it.
    rt::ListPtr previous = std::exchange(tools, candidate);
    try {
      load_agent();
    } catch (...) {
      tools = std::move(previous);
      throw;
    }
    mcp_tools_ = std::move(registered);
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (!failure) co_return;
  detail::google_adk_agent_logger().error("GoogleADKAgent '" + name +
                                          "': Failed to register MCP tools: " + rt::error_text(failure));
  std::rethrow_exception(failure);
}

}  // namespace ornil_agents::agent
