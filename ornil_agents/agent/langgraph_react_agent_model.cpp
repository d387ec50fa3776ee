// The "agent" node: one model turn, through the model invoker or the chat model.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/langgraph/converter.hpp"
#include "ornil_agents/utils/token_usage_helper.hpp"
#include "platform/chat/chat_model.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

namespace {

// The update of a turn: the answer, and its usage for the run's total when it reports any.
rt::Value turn_update(const std::shared_ptr<lc::AIMessage>& answer) {
  rt::Map update{{"messages", rt::Value::list({rt::Value(answer)})}};
  const rt::Value usage = utils::extract_and_update_token_usage_from_ai_message(*answer);
  // The usage keys land beside "messages" at the top level of the update. The helper's value is
  // read as a map without a check, so it has to be one even when the answer reports no usage.
  update.update(usage.as_map());
  return rt::Value(std::move(update));
}

rt::Awaitable<rt::Value> run_agent_node(std::weak_ptr<LangGraphReactAgent> weak_agent, rt::Value state,
                                        lc::RunnableConfig config) {
  // The strong handle is held in the coroutine until the turn ends, so the member coroutines
  // awaited below can't outlive their agent.
  const std::shared_ptr<LangGraphReactAgent> agent = weak_agent.lock();
  if (!agent) throw rt::RuntimeError("The agent of this graph no longer exists");
  rt::Value conversation = state.at("messages");
  // The invoker takes precedence: an agent that also has a chat model reaches that model only when
  // no invoker is set.
  if (agent->lm_invoker) co_return co_await agent->_handle_lm_invoker_call(conversation, state, config);
  if (agent->model.object_as<lc::BaseChatModel>())
    co_return co_await agent->_handle_langchain_model_call(conversation, state, config);
  throw rt::ValueError("Agent '" + agent->name +
                       "': No valid LMInvoker or LangChain model configured for ReAct agent node.");
}

}  // namespace

lg::NodeFn LangGraphReactAgent::_create_agent_node() {
  // Weak: the graph, and so this node, belongs to the agent.
  std::weak_ptr<LangGraphReactAgent> weak_agent =
      std::dynamic_pointer_cast<LangGraphReactAgent>(shared_from_this());
  // The state and config are moved into run_agent_node's by-value parameters, because this
  // lambda's own parameters are gone once it has returned the awaitable.
  return [weak_agent](rt::Value state, lc::RunnableConfig config) {
    return run_agent_node(weak_agent, std::move(state), std::move(config));
  };
}

rt::Awaitable<rt::Value> LangGraphReactAgent::_handle_lm_invoker_call(rt::Value current_messages,
                                                                      rt::Value state,
                                                                      lc::RunnableConfig config) {
  // The state is passed as a copy since the emitter is read from it further down. Without a tool
  // output manager the base instruction comes back unchanged and no worker is used.
  std::string instruction =
      co_await _tool_output_aware_instruction_off_loop(current_instruction(), state, config);
  // On a worker: a conversation of many thousand messages (a turn of as many tool calls) takes
  // longer to convert than a server's other clients can wait. The work holds what it reads.
  auto convert = [conversation = std::move(current_messages), instruction = std::move(instruction)] {
    return utils::langgraph::convert_langchain_messages_to_ornil_messages(conversation.as_list(),
                                                                          instruction);
  };
  std::vector<ornil_inference::Message> messages = co_await rt::to_thread(std::move(convert));
  const rt::Value state_emitter = state.get("event_emitter");
  // An emitter in the state goes before the agent's own. The choice turns on whether the state's
  // value is truthy, not on its type, so the agent's emitter is used only when the state has none.
  ornil_core::EventEmitterPtr emitter =
      state_emitter.truthy() ? state_emitter.object_as<ornil_core::EventEmitter>() : event_emitter;
  const ornil_inference::LMInvokerPtr invoker = lm_invoker;  // kept alive for the whole call
  // Set anew before each invoke, on the invoker object itself. An agent without tools skips the
  // call and leaves the invoker's tool setting untouched.
  if (!resolved_tools.empty()) invoker->set_tools(resolved_tools);

  // The steady clock keeps the duration right when the system time is adjusted. Only the model
  // call is timed; building the instruction and converting the messages come earlier. A call that
  // throws leaves a start line in the log with no finish line.
  const auto start = std::chrono::steady_clock::now();
  detail::react_agent_logger().info("Agent '%s': LLM invoke start (tools=%d)", name,
                                    static_cast<std::int64_t>(resolved_tools.size()));
  ornil_inference::LMOutput output = co_await invoker->invoke(std::move(messages), std::move(emitter));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  detail::react_agent_logger().info("Agent '%s': LLM invoke finished in %.3fs", name, elapsed.count());

  co_return turn_update(utils::langgraph::convert_lm_output_to_langchain_message(std::move(output)));
}

// Unlike the invoker path, this one hands the run configuration on to the model and uses no event
// emitter; the state serves only to build the instruction.
rt::Awaitable<rt::Value> LangGraphReactAgent::_handle_langchain_model_call(rt::Value current_messages,
                                                                           rt::Value state,
                                                                           lc::RunnableConfig config) {
  const std::string instruction =
      co_await _tool_output_aware_instruction_off_loop(current_instruction(), state, config);
  // The instruction goes first, ahead of the whole conversation. It is rebuilt each turn and isn't
  // part of the returned update, so it doesn't pile up in the history.
  std::vector<lc::MessagePtr> prompt{std::make_shared<lc::SystemMessage>(instruction)};
  for (const rt::Value& item : current_messages.as_list()) {
    lc::MessagePtr message = item.object_as<lc::BaseMessage>();
    if (!message)
      throw rt::TypeError("Agent '" + name + "': the conversation holds a " + item.type_name() +
                          ", not a message");
    prompt.push_back(std::move(message));
  }
  // Dereferenced below without a test: run_agent_node comes here only after the same cast has
  // succeeded.
  const auto chat_model = model.object_as<lc::BaseChatModel>();
  const lc::ChatRunnablePtr runnable =
      resolved_tools.empty() ? lc::ChatRunnablePtr(chat_model) : chat_model->bind_tools(resolved_tools);
  lc::AIMessage reply = co_await runnable->ainvoke(std::move(prompt), std::move(config));
  co_return turn_update(std::make_shared<lc::AIMessage>(std::move(reply)));
}

}  // namespace ornil_agents::agent
