#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"

#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      LoggerManager().get_logger("ornil_agents.utils.langgraph.tool_managers.delegation_tool_manager");
  return instance;
}

// Runs the sub-agent on the query and gives its answer.
rt::Awaitable<rt::Value> delegate(AgentPtr agent, rt::Map args) {
  rt::Map result = co_await agent->arun(args.at("query").as_text(), rt::Map{});
  co_return result.get("output");
}

}  // namespace

const Tools& DelegationToolManager::register_resources(std::vector<AgentPtr> agents) {
  registered_agents = agents;
  created_tools = Tools();
  for (const AgentPtr& agent : registered_agents) created_tools.push_back(_create_delegation_tool(agent));
  logger().info("DelegationToolManager: Created %d streaming delegation tools for %d agents",
                static_cast<int64_t>(created_tools.size()), static_cast<int64_t>(agents.size()));
  return created_tools;
}

std::vector<std::string> DelegationToolManager::get_resource_names() const {
  std::vector<std::string> names;
  for (const AgentPtr& agent : registered_agents) names.push_back(agent->name);
  return names;
}

rt::Map DelegationToolManager::_build_delegation_tool_metadata(const agent::AgentInterface& agent) {
  return rt::Map{{"is_delegation_tool", true},
                 {"delegated_agent_name", agent.name},
                 {"tool_type", "delegation"},
                 {"delegation_manager", "DelegationToolManager"}};
}

lc::ToolPtr DelegationToolManager::_create_delegation_tool(const AgentPtr& agent) const {
  const std::string wanted = agent->description.empty() ? "coordinate with this agent" : agent->description;
  lc::ToolSchema schema = lc::ToolSchema::Builder("delegate_to_agent")
                              .field("query", lc::arg_string(), true)
                              .field("config", lc::arg_any().with_default(rt::Value()))
                              .build();
  auto call = [agent](rt::Map args) -> rt::Awaitable<rt::Value> { return delegate(agent, std::move(args)); };
  return lc::StructuredTool::from_function(
      "delegate_to_" + agent->name,
      "Delegate tasks to internal agent '" + agent->name + "'. Use this when you need to: " + wanted,
      std::move(schema), call, _build_delegation_tool_metadata(*agent));
}

}  // namespace ornil_agents::utils::langgraph::tool_managers
