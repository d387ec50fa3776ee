// Local sub-agents as tools: one asynchronous tool per agent, named "delegate_to_<agent name>", with
// the arguments "query" and "config". Calling it runs the sub-agent on the query and returns the
// "output" of its result. The tool's metadata marks it as a delegation tool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {
class AgentInterface;
}  // namespace ornil_agents::agent

namespace ornil_agents::utils::langgraph::tool_managers {

using AgentPtr = std::shared_ptr<agent::AgentInterface>;

class DelegationToolManager : public BaseLangGraphToolManager<AgentPtr> {
 public:
  // `parent_agent` owns the manager, so it is held weakly.
  explicit DelegationToolManager(std::weak_ptr<agent::AgentInterface> parent_agent = {})
      : parent_agent(std::move(parent_agent)) {}

  // Logs "DelegationToolManager: Created <tools> streaming delegation tools for <agents> agents".
  // An error building a tool propagates and leaves the tools built before it.
  const Tools& register_resources(std::vector<AgentPtr> agents) override;
  std::vector<std::string> get_resource_names() const override;
  std::string class_name() const override { return "DelegationToolManager"; }

  // The agents of the latest registration, in the given order.
  std::vector<AgentPtr> registered_agents;
  std::weak_ptr<agent::AgentInterface> parent_agent;

  // {"is_delegation_tool": true, "delegated_agent_name", "tool_type": "delegation",
  //  "delegation_manager": "DelegationToolManager"}
  static ornil::rt::Map _build_delegation_tool_metadata(const agent::AgentInterface& agent);

 protected:
  ornil::lc::ToolPtr _create_delegation_tool(const AgentPtr& agent) const;
};

}  // namespace ornil_agents::utils::langgraph::tool_managers
