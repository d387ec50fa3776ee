/*
 * Turns the cards of remote A2A agents into tools of the kit agent and carries out each tool call
 * as one exchange with the remote agent. register_a2a_agents builds a wrapped A2ATool per card,
 * adds them to a copy of the tool list and has load_agent rebuild the kit agent from it. A call
 * then asks the owning agent for its answer limit and, when awaited, for a call slot, before
 * A2AConnector sends the query. Tools hold their owner weakly, since the agent's list holds the
 * tools and a strong pointer would keep both alive for good.
 */
#include "ornil_agents/agent/google_adk_remote_agents.hpp"

#include "ornil_agents/agent/detail/google_adk_agent_logger.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace adk = ornil::adk;
namespace lc = ornil::lc;

void A2AToolInput::describe(rt::FieldTable& f) { f.field("query", &A2AToolInput::query).required(); }

A2ATool::A2ATool(ornil::a2a::AgentCard agent_card, std::weak_ptr<AgentInterface> owner)
    : lc::BaseTool("a2a_tool", "A tool that communicates with an A2A agent.",
                   lc::ToolSchema::from_record<A2AToolInput>()),
      agent_card(std::move(agent_card)),
      owner(std::move(owner)) {}

namespace {

// The exchange's keyword map: the owning agent's bound of what a remote agent's answer may hold.
rt::Map exchange_kwargs(const std::shared_ptr<AgentInterface>& agent) {
  // With the owner gone, or none given, no limit is passed and the exchange still takes place.
  if (!agent) return {};
  return rt::Map{{"max_answer_size", static_cast<std::int64_t>(agent->max_a2a_answer_size)}};
}

}  // namespace

// The blocking form passes the same answer limit as arun but takes no call slot.
rt::Map A2ATool::_run(const std::string& query) const {
  return utils::A2AConnector::send_to_agent(agent_card, rt::Value(query), exchange_kwargs(owner.lock()));
}

rt::Awaitable<rt::Value> A2ATool::arun(rt::Map args, lc::RunnableConfig) {
  rt::Value query(args.get("query").str());
  // Declared outside the if so that the slot is held until the reply is in; inside, it would be
  // given back before the exchange began. The agent pointer does end with the if, so a slow remote
  // agent does not keep the owner alive through this call.
  utils::A2ACallSlots::Slot slot;
  rt::Map kwargs;
  if (const std::shared_ptr<AgentInterface> agent = owner.lock()) {
    kwargs = exchange_kwargs(agent);
    if (!utils::delegation_budget_spent())
      slot = co_await agent->a2a_call_slots->take(agent->max_concurrent_a2a_calls);
  }
  // The exchange holds a copy of the card, whatever becomes of the tool meanwhile.
  rt::Map reply =
      co_await utils::A2AConnector::asend_to_agent(agent_card, std::move(query), std::move(kwargs));
  co_return rt::Value(std::move(reply));
}

std::shared_ptr<adk::LangchainTool> create_a2a_tool(const ornil::a2a::AgentCard& agent_card,
                                                    std::weak_ptr<AgentInterface> owner) {
  auto tool = std::make_shared<A2ATool>(agent_card, std::move(owner));
  tool->name = agent_card.name;
  tool->description = GoogleADKAgent::format_agent_description(agent_card);
  return std::make_shared<adk::LangchainTool>(tool);
}

void GoogleADKAgent::register_a2a_agents(std::vector<ornil::a2a::AgentCard> agent_cards) {
  // Returning here spares a rebuild of the kit agent when nothing would change.
  if (agent_cards.empty()) {
    detail::google_adk_agent_logger().info("No A2A agents to register");
    return;
  }
  rt::List new_tools;
  for (const ornil::a2a::AgentCard& card : agent_cards) {
    std::shared_ptr<adk::LangchainTool> tool =
        create_a2a_tool(card, std::static_pointer_cast<AgentInterface>(shared_from_this()));
    // Only the kit's wrapper takes the sanitised name; the A2ATool inside keeps the card's name as
    // it is.
    tool->name = name_preprocessor.sanitize_tool_name(card.name);
    new_tools.push_back(rt::Value(tool));
  }
  // The new tools go into a copy, because the old list must stay unchanged to be put back if
  // load_agent throws. A null list counts as empty.
  auto candidate = std::make_shared<rt::List>(tools ? *tools : rt::List{});
  for (const rt::Value& tool : new_tools) candidate->push_back(tool);
  // The list becomes the agent's only with a kit agent built from it: a refusal (two tools of one
  // name) leaves tools and kit agent as they were.
  rt::ListPtr previous = std::exchange(tools, candidate);
  try {
    load_agent();
  } catch (...) {
    tools = std::move(previous);
    throw;
  }
  std::string message = "Registered " + std::to_string(new_tools.size()) + " A2A Agents: \n";
  for (std::size_t i = 0; i < new_tools.size(); ++i) {
    if (i > 0) message += "\n";
    message += std::to_string(i + 1) + ". " + new_tools[i].object_as<adk::BaseTool>()->name;
  }
  detail::google_adk_agent_logger().info(message);
}

}  // namespace ornil_agents::agent
