/*
 * Turns remote agent cards into callable tools and carries out their calls. Registration gives
 * each tool its own copy of the card and a weak link to the owning agent, so a tool does not
 * depend on the manager that built it. A call waits for one of the agent's slots when the agent is
 * still there, sends the query through the connector, and answers with text whether the exchange
 * worked or threw.
 */
#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"

#include <cstdint>
#include <memory>

#include "ornil_agents/agent/interface.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace a2a = ornil::a2a;

// The two constants live in separate headers; changing one alone stops the build here.
static_assert(agent::DEFAULT_MAX_A2A_ANSWER_SIZE == A2AConnector::DEFAULT_MAX_ANSWER_SIZE,
              "an agent's remote calls take the exchange's own default bound");

namespace {

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      LoggerManager().get_logger("ornil_agents.utils.langgraph.tool_managers.a2a_tool_manager");
  return instance;
}

// The reply's "content" as text, or the whole reply's text form when it has none. The reply's
// "status" is not looked at: the connector's own error replies reach the model as their content.
std::string reply_text(const rt::Map& reply) {
  if (const rt::Value* content = reply.find("content")) return content->str();
  return rt::Value(reply).str();
}

// The tool's body, on the caller's loop: waiting for the remote agent holds no thread, so a chain
// of agents delegating to one another (or an agent to itself) cannot use up the worker pool.
rt::Awaitable<rt::Value> communicate_with_agent(std::shared_ptr<const a2a::AgentCard> card,
                                                std::weak_ptr<agent::AgentInterface> owner, rt::Map args) {
  // Filled in the handler but used after it, so the error is logged and returned once the
  // exception has been dealt with.
  std::string failure;
  try {
    // Declared outside the `if` so that it lives until the reply has been turned into text; inside
    // it, the slot would end before the message is sent.
    A2ACallSlots::Slot slot;
    rt::Map exchange;
    // The locked pointer ends with this block, so the call keeps the agent alive while waiting for
    // a slot but not during the remote exchange.
    if (const std::shared_ptr<agent::AgentInterface> agent = owner.lock()) {
      exchange.set("max_answer_size", static_cast<std::int64_t>(agent->max_a2a_answer_size));
      if (!delegation_budget_spent())
        slot = co_await agent->a2a_call_slots->take(agent->max_concurrent_a2a_calls);
    }
    logger().debug("A2AToolManager: Sending A2A message to '%s'", card->name);
    // `card` is a by-value parameter held in the coroutine frame, so the reference passed here
    // stays valid while the call is suspended.
    rt::Map reply = co_await A2AConnector::asend_to_agent(*card, args.at("query"), std::move(exchange));
    logger().debug("A2AToolManager: Received A2A response from '%s'", card->name);
    co_return rt::Value(reply_text(reply));
  } catch (...) {
    // Cancellation passes on from here and gives no text; an ordinary error becomes the tool's
    // answer.
    failure = "A2A communication with '" + card->name + "' failed: " + rt::error_text(rt::current_ordinary_error());
  }
  logger().error("A2AToolManager: %s", failure);
  co_return rt::Value(std::move(failure));
}

}  // namespace

const Tools& A2AToolManager::register_resources(std::vector<a2a::AgentCard> agent_cards) {
  registered_agents = std::move(agent_cards);
  // Built aside and moved in at the end, so a throw midway leaves created_tools untouched.
  Tools tools;
  for (const a2a::AgentCard& card : registered_agents) tools.push_back(_create_a2a_tool(card));
  created_tools = std::move(tools);
  logger().info("A2AToolManager: Created %d A2A communication tools",
                static_cast<int64_t>(created_tools.size()));
  return created_tools;
}

// Read from the cards, not the tools, so the names survive clear_tools and do not follow a tool's
// renaming.
std::vector<std::string> A2AToolManager::get_resource_names() const {
  std::vector<std::string> names;
  for (const a2a::AgentCard& card : registered_agents) names.push_back(card.name);
  return names;
}

lc::ToolPtr A2AToolManager::_create_a2a_tool(const a2a::AgentCard& agent_card) const {
  const std::string purpose =
      agent_card.description.empty() ? std::string("collaborate with this agent") : agent_card.description;
  std::string description =
      "Communicate with external agent '" + agent_card.name + "'. Use this when you need to: " + purpose;
  // The field name must match the key that communicate_with_agent reads from its arguments.
  lc::ToolSchema schema =
      lc::ToolSchema::Builder("communicate_with_agent").field("query", lc::arg_string(), true).build();
  // A copy, because `agent_card` refers into registered_agents, which the next registration
  // replaces.
  auto card = std::make_shared<const a2a::AgentCard>(agent_card);
  // Captures the weak pointer itself rather than `this`. The lambda only passes its captures on by
  // value, so the running coroutine does not need the lambda to stay alive.
  auto communicate = [card, owner = owner](rt::Map args) {
    return communicate_with_agent(card, owner, std::move(args));
  };
  return lc::StructuredTool::from_function(agent_card.name, std::move(description), std::move(schema),
                                           std::move(communicate));
}

}  // namespace ornil_agents::utils::langgraph::tool_managers
