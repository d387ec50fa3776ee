// MCP: the client built from the agent's server table, its tools joined to the graph on the first
// run, and its sessions closed on clean-up.
#include <cmath>
#include <exception>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "ornil_agents/mcp/client/langchain/client.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;

namespace {

std::string seconds_text(double seconds) {
  if (seconds == std::floor(seconds) && std::fabs(seconds) < 1e15)
    return std::to_string(static_cast<long long>(seconds));
  return rt::float_repr(seconds);
}

}  // namespace

void BaseLangGraphAgent::_initialize_mcp_client() {
  const rt::Map servers = mcp_config();
  std::shared_ptr<mcp::client::BaseMCPClient> client;
  if (!servers.empty())
    client = mcp_client_factory ? mcp_client_factory(servers)
                                : std::make_shared<mcp::client::LangchainMCPClient>(rt::Value(servers));
  _set_mcp_client_safely(std::move(client));
}

// The client's tools replace those of an earlier registration, and only once the graph is rebuilt
// around them: a retry never binds a tool twice, and a replaced client's tools (bound to its
// disposed sessions) leave the graph.
rt::Awaitable<void> BaseLangGraphAgent::_register_mcp_tools() {
  auto& log = detail::graph_agent_logger();
  std::shared_ptr<mcp::client::BaseMCPClient> client = mcp_client;
  std::exception_ptr failure;
  bool timed_out = false;
  try {
    log.info("Agent '%s': Initializing MCP tools with persistent sessions.", name);
    co_await rt::wait_for(client->initialize(), mcp_initialize_timeout);
    Tools tools = co_await client->get_tools();
    if (tools.empty()) {
      log.warning("Agent '%s': No MCP tools retrieved from configured servers.", name);
      co_return;
    }
    Tools previous_mcp = std::exchange(mcp_tools, tools);
    Tools previous_resolved = resolved_tools;
    try {
      log.info("Agent '%s': Added %d persistent MCP tools to graph.", name, static_cast<int64_t>(tools.size()));
      _rebuild_graph();
    } catch (...) {
      mcp_tools = std::move(previous_mcp);
      resolved_tools = std::move(previous_resolved);
      throw;
    }
    co_return;
  } catch (const rt::TimeoutError&) {
    failure = std::current_exception();
    timed_out = true;
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (timed_out) {
    log.error("Agent '%s': MCP initialization timed out", name);
    throw rt::RuntimeError(
        "Agent '" + name + "': MCP initialization timed out after " + seconds_text(mcp_initialize_timeout) + " seconds",
        failure);
  }
  log.log(rt::logging::ERROR, rt::Value("Agent '" + name + "': Failed to initialize persistent MCP tools: " +
                                        rt::error_text(failure)),
          {}, {.exc_info = failure});
  std::rethrow_exception(failure);
}

rt::Awaitable<void> BaseLangGraphAgent::cleanup() {
  if (!mcp_client) co_return;
  std::shared_ptr<mcp::client::BaseMCPClient> client = mcp_client;
  std::exception_ptr failure;
  try {
    co_await client->cleanup();
    detail::graph_agent_logger().debug("Agent '%s': MCP client cleanup completed", name);
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (failure)
    detail::graph_agent_logger().warning("Agent '%s': Error during MCP client cleanup: %s", name,
                                         rt::error_text(failure));
}

}  // namespace ornil_agents::agent
