// The delegation call: the sub-agent runs in the parent's conversation thread, its stream is read
// to the end in the call's own task with every record forwarded as it comes, and the record that
// decides (the last final or failed one) becomes the tool's result.
#include <string>

#include "ornil_agents/agent/a2a_streaming_agent.hpp"
#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/utils/delegation_budget.hpp"
#include "ornil_agents/utils/delegation_depth.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_logger.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using schema::A2AEvent;
using schema::A2AStreamEventType;

namespace {

std::string key_or_default(const std::string& key) { return key.empty() ? std::string("thread_id") : key; }

// config["configurable"]["parent_step_id"]: the parent's step that announced this call.
rt::Value parent_step_of(const lc::RunnableConfig& config) {
  const rt::Value configurable = config.is_map() ? config.get(lc::CONFIG_CONFIGURABLE) : rt::Value();
  return configurable.is_map() ? configurable.get("parent_step_id") : rt::Value();
}

}  // namespace

rt::Awaitable<rt::Value> DelegationToolManager::delegate_to_agent(AgentPtr agent, std::string query,
                                                                  lc::RunnableConfig config) const {
  // Outside the guard: a call outside a running graph node fails as a call.
  const ToolEventWriter writer = lg::get_stream_writer();
  std::exception_ptr failure;
  try {
    detail::delegation_logger().debug("DelegationToolManager: Delegating to '%s'", agent->name);
    const std::int64_t depth = next_delegation_depth();
    if (std::optional<std::string> refusal = delegation_depth_refusal(depth, agent->max_delegation_depth))
      throw rt::RuntimeError(std::move(*refusal));
    // The sub-agent's run draws on the caller's budget; a run that has none starts the sub-agent's,
    // as a plain request to it would.
    if (const std::shared_ptr<DelegationBudget> budget = DELEGATION_BUDGET_CVAR.get()) {
      if (std::optional<std::string> refusal = budget->spend_local())
        throw rt::RuntimeError(std::move(*refusal));
    } else {
      DELEGATION_BUDGET_CVAR.set(
          std::make_shared<DelegationBudget>(agent->max_delegations, agent->max_delegations));
    }
    // Set in this call's own task, as the parent step below: the sub-agent's run is one deeper.
    DELEGATION_DEPTH_CVAR.set(depth);
    rt::Map configurable_kwargs = _get_configurable_kwargs(*agent, config);
    rt::Value final_result;
    if (dynamic_cast<agent::A2AStreamingAgent*>(agent.get())) {
      // Set in this call's own task, so concurrent delegations each see their own.
      DELEGATION_PARENT_STEP_ID_CVAR.set(parent_step_of(config));
      const rt::Value decisive =
          co_await _handle_delegation_streaming(agent, query, configurable_kwargs, writer);
      if (decisive.is_null()) throw rt::RuntimeError(agent->name + " ended without a final response");
      if (_is_delegation_chunk_failure(decisive.as_map()))
        throw rt::RuntimeError(decisive.get("content").str());
      final_result = rt::Value(_format_final_chunk_sub_agent_output(decisive));
    } else {
      final_result = rt::Value(co_await agent->arun(query, std::move(configurable_kwargs)));
    }
    co_return _handle_delegation_response_with_extras(agent->name, final_result);
  } catch (...) {
    failure = rt::current_ordinary_error();  // cancellation passes on: no event, no result
  }
  co_await _notify_error_via_writer(writer, agent->name, failure);
  co_return rt::Value(_handle_delegation_error(agent->name, failure));
}

rt::Map DelegationToolManager::_get_configurable_kwargs(const agent::AgentInterface& agent,
                                                        const lc::RunnableConfig& config) const {
  const auto* graph_agent = dynamic_cast<const agent::BaseLangGraphAgent*>(&agent);
  if (!graph_agent) return {};
  // The parent's thread sits under the parent's own key.
  const auto parent = std::dynamic_pointer_cast<agent::BaseLangGraphAgent>(parent_agent.lock());
  const std::string parent_key = parent ? key_or_default(parent->thread_id_key) : "thread_id";
  rt::Value parent_thread;
  if (config.truthy()) {
    const rt::Value configurable = config.get(lc::CONFIG_CONFIGURABLE);
    if (configurable.truthy()) parent_thread = configurable.get(parent_key);
  }
  const rt::Value thread =
      parent_thread.truthy()
          ? parent_thread
          : rt::Value("delegation_to_" + agent.name + "_" + rt::Uuid::random4().hex().substr(0, 8));
  return rt::Map{{"configurable", rt::Value::map({{key_or_default(graph_agent->thread_id_key), thread}})}};
}

rt::Awaitable<rt::Value> DelegationToolManager::_handle_delegation_streaming(AgentPtr agent,
                                                                             std::string query,
                                                                             rt::Map configurable_kwargs,
                                                                             ToolEventWriter writer) const {
  auto& streaming = dynamic_cast<agent::A2AStreamingAgent&>(*agent);
  rt::AsyncStream<A2AEvent> records =
      streaming.arun_a2a_stream(std::move(query), std::move(configurable_kwargs));
  rt::Value decisive;
  // Read to the end: a later final or failed record replaces an earlier one.
  while (std::optional<A2AEvent> record = co_await records.next()) {
    co_await _forward_sub_agent_chunk(*record, writer);
    if (_is_delegation_chunk_failure(*record) || _is_delegation_chunk_final(*record))
      decisive = rt::Value(std::move(*record));
  }
  co_return decisive;
}

bool DelegationToolManager::_is_delegation_chunk_final(const rt::Map& chunk) {
  const rt::Value* is_final = chunk.find("is_final");
  if (is_final && is_final->truthy()) return true;
  return chunk.get("status") == rt::Value("completed");
}

bool DelegationToolManager::_is_delegation_chunk_failure(const rt::Map& chunk) {
  if (_extract_event_type(chunk) == A2AStreamEventType::ERROR) return true;
  const rt::Value status = chunk.get("status");
  return status == rt::Value("failed") || status == rt::Value("canceled");
}

rt::Awaitable<void> DelegationToolManager::_notify_error_via_writer(ToolEventWriter writer,
                                                                    std::string agent_name,
                                                                    std::exception_ptr exception) {
  try {
    A2AEvent event{{"event_type", rt::to_value(A2AStreamEventType::ERROR)},
                   {"content", rt::Value("Error in " + agent_name + ": " + rt::error_text(exception))},
                   {"metadata", rt::make_map()},
                   {"is_final", false}};
    co_await writer(rt::Value(std::move(event)));
  } catch (...) {
    rt::current_ordinary_error();  // the error text is returned all the same
  }
}

}  // namespace ornil_agents::utils::langgraph::tool_managers
