// Messages to remote A2A agents: the connector's three sends, handed over as they are.
#include <exception>

#include "ornil_agents/agent/base_agent.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
using utils::A2AConnector;

// Passes messages for remote agents on to A2AConnector as a blocking call, an awaitable or a
// stream. Only the blocking send adds context: a RuntimeError is thrown again with the agent's
// name in front and the original as its cause, while other error types pass through unchanged. The
// awaitable and stream forms return the connector's object directly.
rt::Map BaseAgent::send_to_agent(const a2a::AgentCard& agent_card, rt::Value message, rt::Map kwargs) {
  try {
    return A2AConnector::send_to_agent(agent_card, std::move(message), std::move(kwargs));
  } catch (const rt::RuntimeError& error) {
    throw rt::RuntimeError(
        "Agent '" + name + "': Error in sync 'send_to_agent'. Original error: " + error.what(),
        std::current_exception());
  }
}

// Not a coroutine itself, so an error raised while the result is awaited reaches the caller
// without the agent's name. Arguments are taken by value and moved on, so this method keeps no
// reference to the caller's card.
rt::Awaitable<rt::Map> BaseAgent::asend_to_agent(a2a::AgentCard agent_card, rt::Value message) {
  return A2AConnector::asend_to_agent(std::move(agent_card), std::move(message));
}

rt::Awaitable<rt::Map> BaseAgent::asend_to_agent(a2a::AgentCard agent_card, rt::Value message,
                                                 rt::Map kwargs) {
  return A2AConnector::asend_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
}

rt::AsyncStream<rt::Map> BaseAgent::astream_to_agent(a2a::AgentCard agent_card, rt::Value message) {
  return A2AConnector::astream_to_agent(std::move(agent_card), std::move(message));
}

rt::AsyncStream<rt::Map> BaseAgent::astream_to_agent(a2a::AgentCard agent_card, rt::Value message,
                                                     rt::Map kwargs) {
  return A2AConnector::astream_to_agent(std::move(agent_card), std::move(message), std::move(kwargs));
}

}  // namespace ornil_agents::agent
