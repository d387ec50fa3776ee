// Local sub-agents as tools: one asynchronous tool per agent, "delegate_to_<agent name>", whose one
// argument "query" is the task. The parent graph agent owns the manager and binds the tools.
//
//   DelegationToolManager manager(parent);                  // parent: the agent that owns it
//   lc::ToolPtr tool = manager.register_resources({weather_agent}).at(0);
//   rt::Value input = rt::Value::map({{"query", "Weather in Paris?"}});
//   rt::Value result = co_await tool->ainvoke(input, config);
//
// A call runs the sub-agent in the parent's conversation thread (the parent's own thread key read
// from config["configurable"]; a new "delegation_to_<name>_<8 hex>" thread without one). An agent
// that streams A2A event records (A2AStreamingAgent) is read to the end of its stream in the call's
// task: each tool call and tool result it reports is written at once to the parent's stream writer,
// linked to the parent's step (delegation_forwarding.cpp), and the last final record becomes the
// result (delegation_results.cpp): "[<name>] <answer>", or a graph Command that also carries the
// sub-agent's artifacts, metadata, token usage and references. Any other agent is awaited with arun.
//
// The sub-agent's run is one delegation deeper than the caller's (delegation_depth.hpp); past the
// sub-agent's max_delegation_depth the call is refused, as a failure, "Error calling agent <name>:
// Delegation refused: depth 9 is past max_delegation_depth (8)", so an agent among its own
// sub-agents, or a ring of them, ends there. The call spends one delegation of the caller's budget
// (delegation_budget.hpp), which the sub-agent's run shares; with none left it is refused the same
// way, "... Delegation refused: this request's budget of 256 delegations is spent
// (max_delegations 256)", so a tree of them ends too.
//
// A failure never fails the tool call: an error record or a failed stream item from the sub-agent,
// a stream that ends without a final record, or a raised error writes the error event
// "Error in <name>: <error>" to the parent's stream and returns "Error calling agent <name>: <error>".
// Cancellation passes through. The tool has no blocking form: invoke refuses it.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ornil_agents/agent/a2a_event.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"
#include "platform/chat/runnable_config.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/context.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {
class AgentInterface;
}  // namespace ornil_agents::agent

namespace ornil_agents::utils::langgraph::tool_managers {

using AgentPtr = std::shared_ptr<agent::AgentInterface>;
// The parent run's custom stream writer (an ornil::lg::StreamWriter); each write is awaited.
using agent::ToolEventWriter;

inline constexpr std::string_view AGENT_RUN_A2A_STREAMING_METHOD = "arun_a2a_stream";
inline constexpr std::string_view RESULT_KEY = "result";
inline constexpr std::string_view ARTIFACTS_KEY = "artifacts";
inline constexpr std::string_view METADATA_KEY = "metadata";
// Sub-agent metadata keys that never reach the parent: these prefixes (case-sensitive) and keys.
inline constexpr std::array<std::string_view, 3> METADATA_INTERNAL_PREFIXES = {"__", "langgraph_",
                                                                               "langchain_"};
inline constexpr std::array<std::string_view, 3> METADATA_INTERNAL_KEYS = {"previous_step_ids", "step_id",
                                                                           "agent_name"};
inline constexpr std::string_view DELEGATION_TOOL_PREFIX = "delegate_to_";

// The steps of the sub-agents' forwarded tool calls, for linking their results: by (sub-agent name,
// tool-call id), and each sub-agent's latest, for a result that names no call. A step is null when
// the sub-agent sent a null step id.
struct SubAgentStartSteps {
  std::map<std::pair<std::string, std::string>, ornil::rt::Value> by_call;
  std::unordered_map<std::string, ornil::rt::Value> latest;

  bool empty() const noexcept { return by_call.empty() && latest.empty(); }
};

// "delegation_parent_step_id": the parent's step that called the running delegation (text or null),
// set by the call in its own task before the sub-agent's stream starts. Never reset.
extern ornil::rt::ContextVar<ornil::rt::Value> DELEGATION_PARENT_STEP_ID_CVAR;
// "delegation_sub_start_step": the start steps above (null until a forwarded tool call names its
// agent). Tasks created after it was set share the same record, nested delegations included.
extern ornil::rt::ContextVar<std::shared_ptr<SubAgentStartSteps>> DELEGATION_SUB_START_STEP_CVAR;

class DelegationToolManager : public BaseLangGraphToolManager<AgentPtr> {
 public:
  // `parent_agent` owns the manager, so it is held weakly.
  explicit DelegationToolManager(std::weak_ptr<agent::AgentInterface> parent_agent = {})
      : parent_agent(std::move(parent_agent)) {}

  // ---- registration (delegation_tool_manager.cpp) ----

  // Logs "DelegationToolManager: Created <tools> streaming delegation tools for <agents> agents".
  // An error building a tool (an agent whose name the tool layer refuses) propagates with the new
  // agents registered and the tools built before it.
  const Tools& register_resources(std::vector<AgentPtr> agents) override;
  std::vector<std::string> get_resource_names() const override;
  std::string class_name() const override { return "DelegationToolManager"; }
  ornil::lc::ToolPtr _create_delegation_tool_streaming(const AgentPtr& agent) const;
  // {"is_delegation_tool": true, "delegated_agent_name", "tool_type": "delegation",
  //  "delegation_manager": "DelegationToolManager"} (this class's name, also for subclasses).
  static ornil::rt::Map _build_delegation_tool_metadata(const agent::AgentInterface& agent);

  // The agents of the latest registration, in the given order.
  std::vector<AgentPtr> registered_agents;
  std::weak_ptr<agent::AgentInterface> parent_agent;

  // ---- the call (delegation_call.cpp) ----

  // The tool's body: never raises an ordinary error once it holds the writer.
  ornil::rt::Awaitable<ornil::rt::Value> delegate_to_agent(AgentPtr agent, std::string query,
                                                           ornil::lc::RunnableConfig config) const;
  // {"configurable": {<sub-agent's thread_id_key>: <thread>}} for a graph sub-agent, else {}.
  ornil::rt::Map _get_configurable_kwargs(const agent::AgentInterface& agent,
                                          const ornil::lc::RunnableConfig& config = {}) const;
  // Reads the sub-agent's stream to its end, forwarding each mapping record; gives the last record
  // that is final or reports a failure (null when none was).
  ornil::rt::Awaitable<ornil::rt::Value> _handle_delegation_streaming(AgentPtr agent, std::string query,
                                                                      ornil::rt::Map configurable_kwargs,
                                                                      ToolEventWriter writer) const;
  // "is_final" truthy, or "status" "completed".
  static bool _is_delegation_chunk_final(const ornil::rt::Map& chunk);
  // An ERROR record, or a "status" "failed" or "canceled" item.
  static bool _is_delegation_chunk_failure(const ornil::rt::Map& chunk);
  // Writes the error event {"event_type": ERROR, "content": "Error in <name>: <error>",
  // "metadata": {}, "is_final": false}; a failure to write is swallowed.
  static ornil::rt::Awaitable<void> _notify_error_via_writer(ToolEventWriter writer, std::string agent_name,
                                                             std::exception_ptr exception);

  // ---- results (delegation_results.cpp) ----

  ornil::rt::Value _handle_delegation_response_with_extras(const std::string& agent_name,
                                                           const ornil::rt::Value& result) const;
  static bool _has_response_extras(const ornil::rt::Value& artifacts, const ornil::rt::Value& metadata_update,
                                   const ornil::rt::Value& token_usage, const ornil::rt::Value& references);
  static ornil::rt::Map _build_response_update_dict(const std::string& agent_name,
                                                    const std::string& text_response,
                                                    const ornil::rt::Value& artifacts,
                                                    const ornil::rt::Value& metadata_update,
                                                    const ornil::rt::Value& token_usage,
                                                    const ornil::rt::Value& references);
  // The filtered metadata of the result's final state, or null when there is none to read.
  static ornil::rt::Value _extract_metadata_from_agent_response(const ornil::rt::Value& result);
  static ornil::rt::Map _filter_metadata(const ornil::rt::Map& metadata);
  // "Error calling agent <name>: <error>", logged with the trace.
  static std::string _handle_delegation_error(const std::string& agent_name,
                                              const std::exception_ptr& exception);
  // The final record in run-result form: {"output", "full_final_state", ["metadata"]}.
  static ornil::rt::Map _format_final_chunk_sub_agent_output(const ornil::rt::Value& final_result);

  // ---- forwarding (delegation_forwarding.cpp) ----

  // Writes the forwarded record of a TOOL_CALL or TOOL_RESULT record (member or value text); any
  // other record writes nothing.
  ornil::rt::Awaitable<void> _forward_sub_agent_chunk(ornil::rt::Map chunk, ToolEventWriter writer) const;
  static std::optional<schema::A2AStreamEventType> _extract_event_type(const ornil::rt::Map& chunk);
  // The forwarded records, with the linkage written into the sub-agent's own metadata mapping.
  schema::A2AEvent _forward_tool_call_event(const ornil::rt::Map& chunk) const;
  schema::A2AEvent _forward_tool_result_event(const ornil::rt::Map& chunk) const;
  static std::string _create_tool_call_message(const ornil::rt::Value& tool_info);
  ornil::rt::Value _prepare_tool_call_metadata(const ornil::rt::Map& chunk,
                                               const ornil::rt::Value& tool_info) const;
  static void _ensure_step_id_in_metadata(ornil::rt::Map& metadata, const ornil::rt::Value& tool_info);
  void _setup_agent_linkage(ornil::rt::Map& metadata, const std::string& agent_name,
                            const ornil::rt::Value& tool_info) const;
  static void _handle_missing_agent_name(ornil::rt::Map& metadata, std::string_view record_kind);
  ornil::rt::Value _get_parent_step_id(const ornil::rt::Value& tool_info) const;
  bool _can_lookup_parent_step() const;
  ornil::rt::Value _lookup_parent_step_from_agent(const ornil::rt::Value& tool_info) const;
  static std::string _generate_delegation_step_id(schema::A2AStreamEventType event_type,
                                                  const ornil::rt::Value& agent_name,
                                                  const ornil::rt::Value& tool_info = {});
  static std::string _generate_delegation_tool_call_step_id(const ornil::rt::Value& tool_info,
                                                            int64_t counter);
  static std::string _extract_delegation_tool_name_prefix(const std::string& tool_name);
};

}  // namespace ornil_agents::utils::langgraph::tool_managers
