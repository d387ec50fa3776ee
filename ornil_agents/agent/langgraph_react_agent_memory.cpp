// The "memory_enhancer" node: the user's query enriched with what long-term memory recalls.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/schema/agent.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

namespace {

// Looks up long-term memory for the newest human message and, when the recall changes its text,
// returns a new human message holding the enriched text. _create_memory_recall_agent builds the
// agent that does the recall, and _create_memory_node binds it, beside a weak handle to this
// agent, into the function the graph calls. Each run extracts the query from the state's messages,
// awaits the recall agent and returns a map of updates, which is empty when there is nothing to
// add.
rt::Awaitable<rt::Value> run_memory_node(std::weak_ptr<LangGraphReactAgent> weak_agent,
                                         std::shared_ptr<AgentInterface> recall_agent, rt::Value state) {
  const std::shared_ptr<LangGraphReactAgent> agent = weak_agent.lock();
  // Stands outside the try below, so a vanished agent fails the run instead of passing for a
  // failed recall.
  if (!agent) throw rt::RuntimeError("The agent of this graph no longer exists");
  const std::optional<std::string> query =
      LangGraphReactAgent::_extract_user_query_from_messages(state.get("messages", rt::make_list()));
  if (!query || query->empty()) co_return rt::make_map();

  // Fails open: whatever goes wrong in the recall, the run goes on with the conversation as it was.
  try {
    const rt::Value metadata = state.contains("metadata") ? state.at("metadata") : rt::make_map();
    rt::Map kwargs{{"metadata", metadata}};
    // Copied because the call consumes it, while the original query is still compared with the
    // answer afterwards.
    std::string recall_query = *query;
    const rt::Map result = co_await recall_agent->arun(std::move(recall_query), std::move(kwargs));
    const rt::Value* output = result.find("output");
    // With no "output" the query stands in for itself, so the comparison below sees no change: for
    // the query "hi" and an empty result, the node returns an empty map.
    const rt::Value enriched = output ? *output : rt::Value(*query);
    if (enriched == rt::Value(*query)) {
      detail::react_agent_logger().debug("Agent '%s': No memory enhancement needed", agent->name);
      co_return rt::make_map();
    }
    auto message = std::make_shared<lc::HumanMessage>(lc::MessageContent::from_value(enriched));
    detail::react_agent_logger().info("Agent '%s': Memory enhancement completed", agent->name);
    co_return rt::Value::map({{"messages", rt::Value::list({rt::Value(std::move(message))})}});
  } catch (...) {
    detail::react_agent_logger().warning("Agent '%s': Memory enhancement failed: %s", agent->name,
                                         rt::error_text(rt::current_ordinary_error()));
  }
  co_return rt::make_map();
}

}  // namespace

std::shared_ptr<AgentInterface> LangGraphReactAgent::_create_memory_recall_agent() {
  ModelArgument recall_model;
  ConfigArgument recall_config;
  // The agent's own model wins over the invoker. With neither, both arguments reach the factory
  // unset.
  if (model.truthy()) {
    recall_model = ModelArgument(model);
  } else if (lm_invoker) {
    recall_model = ModelArgument(lm_invoker->model_id());
    // A model id alone would leave the recall agent's invoker to the environment's credentials;
    // the recall agent's tools are its own.
    if (config) {
      std::shared_ptr<schema::BaseAgentConfig> copy = rt::clone_record(*config);
      copy->tools.reset();
      recall_config = ConfigArgument(std::move(copy));
    }
  }
  const MemoryRecallAgentFactory factory = memory_recall_agent_factory();
  std::shared_ptr<AgentInterface> recall_agent = factory(MemoryRecallAgentParams{
      .memory = memory,
      .model = std::move(recall_model),
      .config = std::move(recall_config),
      .memory_agent_id = memory_agent_id,
      .memory_retrieval_limit = memory_retrieval_limit,
  });
  // Checked here because run_memory_node calls through this handle without testing it.
  if (!recall_agent)
    throw rt::RuntimeError("Agent '" + name + "': the memory recall agent factory made no agent");
  return recall_agent;
}

lg::NodeFn LangGraphReactAgent::_create_memory_node(std::shared_ptr<AgentInterface> memory_recall_agent) {
  // Weak: the graph, and so this node, belongs to the agent.
  std::weak_ptr<LangGraphReactAgent> weak_agent =
      std::dynamic_pointer_cast<LangGraphReactAgent>(shared_from_this());
  return [weak_agent, memory_recall_agent = std::move(memory_recall_agent)](rt::Value state,
                                                                            lc::RunnableConfig) {
    return run_memory_node(weak_agent, memory_recall_agent, std::move(state));
  };
}

// Scans from the end and returns the text untrimmed; stripping only serves the blank test. A list
// of human "a", AI "b", human "  " gives nullopt, not "a", and the node then skips the recall.
std::optional<std::string> LangGraphReactAgent::_extract_user_query_from_messages(const rt::Value& messages) {
  if (!messages.truthy()) return std::nullopt;
  const rt::List& items = messages.as_list();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto human = it->object_as<lc::HumanMessage>();
    if (!human) continue;
    // The latest human message decides, even when it holds no usable text.
    if (human->content.is_text() && !rt::unicode::strip(human->content.as_text()).empty())
      return human->content.as_text();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ornil_agents::agent
