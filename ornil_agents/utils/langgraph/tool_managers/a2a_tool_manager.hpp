// Remote A2A agents as tools: one tool per agent card, named as the card (unchanged: the agent that
// binds the tool renames it to its provider's rules), with one text argument "query".
//
//   A2AToolManager manager;
//   lc::ToolPtr tool = manager.register_resources({card}).at(0);
//   rt::Value input = rt::Value::map({{"query", "What is 6 x 7?"}});
//   rt::Value answer = co_await tool->ainvoke(input);
//
// Calling the tool sends the query alone to the card's agent (a new exchange each time) and returns
// the "content" of the folded reply as text; a raised error reaches the model as "A2A communication
// with '<card name>' failed: <error>". The tool awaits the connector's asend_to_agent on the
// caller's loop: waiting for the remote agent holds neither that loop nor a worker thread, so a
// chain of agents delegating over A2A, one agent to itself included, holds no thread while it
// waits (the delegation depth and budget bound how far it goes, delegation_depth.hpp and
// delegation_budget.hpp). Its blocking twin, invoke(), runs the same exchange on a loop of its
// own, from code that runs no loop.
//
// A manager made for its agent (as every graph agent makes its own) takes one of that agent's
// a2a_call_slots for each call, at most its max_concurrent_a2a_calls from each delegation depth
// (a2a_call_slots.hpp), a call past them waiting its turn; a call whose run has spent its budget of
// delegations takes none, since the connector refuses it at once. A manager made without an agent
// bounds nothing.
//
// The card's name and description come from the remote agent and reach the model as they are, in
// the tool's name and description: treat them as untrusted text, and register only cards from
// agents you trust.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"
#include "platform/a2a/types/agent_card.hpp"

namespace ornil_agents::agent {
class AgentInterface;
}  // namespace ornil_agents::agent

namespace ornil_agents::utils::langgraph::tool_managers {

class A2AToolManager : public BaseLangGraphToolManager<ornil::a2a::AgentCard> {
 public:
  // `owner` owns the manager, so it is held weakly.
  explicit A2AToolManager(std::weak_ptr<agent::AgentInterface> owner = {}) : owner(std::move(owner)) {}

  // Logs "A2AToolManager: Created <n> A2A communication tools". Cards are neither checked nor
  // de-duplicated. An error building a tool propagates with the new cards already registered and the
  // earlier tools still in place.
  const Tools& register_resources(std::vector<ornil::a2a::AgentCard> agent_cards) override;
  std::vector<std::string> get_resource_names() const override;
  std::string class_name() const override { return "A2AToolManager"; }

  // The cards of the latest registration, in the given order.
  std::vector<ornil::a2a::AgentCard> registered_agents;
  // The agent whose calls the tools are.
  std::weak_ptr<agent::AgentInterface> owner;

 protected:
  ornil::lc::ToolPtr _create_a2a_tool(const ornil::a2a::AgentCard& agent_card) const;
};

}  // namespace ornil_agents::utils::langgraph::tool_managers
