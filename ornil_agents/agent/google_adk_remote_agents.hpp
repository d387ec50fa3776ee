// Remote A2A agents as tools of the agent-kit agent: an A2ATool (a chat-layer tool holding the
// agent's card) sends the model's query to the remote agent and gives back the connector's whole
// reply map; create_a2a_tool wraps it for the kit.
#pragma once

#include <memory>
#include <string>

#include "ornil_agents/agent/interface.hpp"
#include "platform/a2a/types/agent_card.hpp"
#include "platform/adk/langchain_tool.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/value/record.hpp"

namespace ornil_agents::agent {

// Input for the A2ATool.
struct A2AToolInput : ornil::rt::Record<A2AToolInput> {
  std::string query;  // required: the text sent to the remote agent
  static void describe(ornil::rt::FieldTable& f);
};

// A tool that communicates with an A2A agent.
class A2ATool : public ornil::lc::BaseTool {
 public:
  // Named "a2a_tool" and described "A tool that communicates with an A2A agent." until its creator
  // says otherwise.
  explicit A2ATool(ornil::a2a::AgentCard agent_card, std::weak_ptr<AgentInterface> owner = {});

  ornil::a2a::AgentCard agent_card;  // the agent card to communicate with
  // The agent whose call this is: each call awaited takes one of its a2a_call_slots, at most its
  // max_concurrent_a2a_calls from each delegation depth (utils/a2a_call_slots.hpp), waiting its
  // turn past them; none when the run's budget of delegations is spent (the connector refuses the
  // call at once), nor without an agent.
  std::weak_ptr<AgentInterface> owner;

  // One exchange with the remote agent (A2AConnector::send_to_agent, no options): its reply map,
  // whole: "status", "task_state", "content", "task_id", "context_id", "final" and, when the reply
  // carried them, "artifacts" and "metadata". A failed exchange is the connector's error map.
  // Blocking.
  ornil::rt::Map _run(const std::string& query) const;

  std::string type_name() const override { return "A2ATool"; }

 protected:
  // The same exchange awaited on the caller's loop (A2AConnector::asend_to_agent): waiting for the
  // remote agent holds neither the loop nor a worker thread.
  ornil::rt::Awaitable<ornil::rt::Value> arun(ornil::rt::Map args, ornil::lc::RunnableConfig config) override;
};

// The card's A2ATool (named as the card, described by BaseAgent::format_agent_description) in the
// kit's LangchainTool, its calls `owner`'s.
std::shared_ptr<ornil::adk::LangchainTool> create_a2a_tool(const ornil::a2a::AgentCard& agent_card,
                                                           std::weak_ptr<AgentInterface> owner = {});

}  // namespace ornil_agents::agent
