// Remote A2A agents as tools: one blocking tool per agent card, named as the card, with one text
// argument "query". Calling it sends the query to the card's agent (message/send) and returns the
// text of the agent's reply; a failure reaches the model as text, never as an error. The tool runs
// on the worker pool, so the send may block without stalling the loop.
#pragma once

#include <string>
#include <vector>

#include "ornil_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"
#include "platform/a2a/types/agent_card.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

class A2AToolManager : public BaseLangGraphToolManager<ornil::a2a::AgentCard> {
 public:
  A2AToolManager() = default;

  // Logs "A2AToolManager: Created <n> A2A communication tools". Cards are neither checked nor
  // de-duplicated. An error building a tool propagates with the new cards already registered and the
  // earlier tools still in place.
  const Tools& register_resources(std::vector<ornil::a2a::AgentCard> agent_cards) override;
  std::vector<std::string> get_resource_names() const override;
  std::string class_name() const override { return "A2AToolManager"; }

  // The cards of the latest registration, in the given order.
  std::vector<ornil::a2a::AgentCard> registered_agents;

 protected:
  ornil::lc::ToolPtr _create_a2a_tool(const ornil::a2a::AgentCard& agent_card) const;
};

}  // namespace ornil_agents::utils::langgraph::tool_managers
