// Registration: one delegation tool per sub-agent, named, described and marked as such.
#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"

#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_logger.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

rt::ContextVar<rt::Value> DELEGATION_PARENT_STEP_ID_CVAR("delegation_parent_step_id", rt::Value());

namespace detail {

rt::logging::Logger& delegation_logger() {
  static rt::logging::Logger& instance =
      LoggerManager().get_logger("ornil_agents.utils.langgraph.tool_managers.delegation_tool_manager");
  return instance;
}

}  // namespace detail

namespace {

// A delegation runs its sub-agent on the caller's loop and writes to the running graph's stream,
// so the tool has no blocking form.
class DelegationTool final : public lc::StructuredTool {
 public:
  using StructuredTool::StructuredTool;

 protected:
  rt::Value invoke_blocking(rt::Value, lc::RunnableConfig) override {
    throw rt::NotImplementedError("StructuredTool '" + name +
                                  "' does not support sync invocation: use ainvoke");
  }
};

// The call needs nothing of the manager but its parent, so the tool holds that (weakly, as the
// manager does) and its sub-agent, never the manager itself: a tool may outlive its registration.
rt::Awaitable<rt::Value> delegate(std::weak_ptr<agent::AgentInterface> parent, AgentPtr agent, rt::Map args,
                                  lc::RunnableConfig config) {
  const DelegationToolManager manager(std::move(parent));
  co_return co_await manager.delegate_to_agent(std::move(agent), args.at("query").as_text(),
                                               std::move(config));
}

}  // namespace

const Tools& DelegationToolManager::register_resources(std::vector<AgentPtr> agents) {
  registered_agents = agents;
  created_tools = Tools();
  for (const AgentPtr& agent : registered_agents)
    created_tools.push_back(_create_delegation_tool_streaming(agent));
  detail::delegation_logger().info(
      "DelegationToolManager: Created %d streaming delegation tools for %d agents",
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

lc::ToolPtr DelegationToolManager::_create_delegation_tool_streaming(const AgentPtr& agent) const {
  const std::string purpose = agent->description.empty() ? "coordinate with this agent" : agent->description;
  lc::ToolSchema schema =
      lc::ToolSchema::Builder("delegate_to_agent").field("query", lc::arg_string(), true).build();
  auto tool = std::make_shared<DelegationTool>(
      std::string(DELEGATION_TOOL_PREFIX) + agent->name,
      "Delegate tasks to internal agent '" + agent->name + "'. Use this when you need to: " + purpose,
      std::move(schema),
      lc::StructuredTool::AsyncFunction(
          [parent = parent_agent, agent](rt::Map args, lc::RunnableConfig config) {
            return delegate(parent, agent, std::move(args), std::move(config));
          }));
  tool->metadata = _build_delegation_tool_metadata(*agent);
  return tool;
}

}  // namespace ornil_agents::utils::langgraph::tool_managers
