// Human approval of tool calls, as the ReAct agent's first base.
//
// A tool needs a human decision before it runs when the agent's own tool_configs hold an approval
// setting for it (config.hpp): under the tool's name, or under its name in the nested
// "tool_configs" mapping, as a ToolApprovalConfig, as {"timeout_seconds": ...} (keys limited to
// "timeout_seconds" and "requires_approval", {} included), or either of those under a "hitl" key.
// Request metadata never gates, ungates or re-times a tool.
//
//   agent->register_hitl_notifier([](const ApprovalRequestPtr& request) { show(*request); });
//   ... later, on the agent's loop:
//   agent->hitl_manager()->resolve_pending_request(request_id, "approved");
//
// The gate of each call opens a request with the agent's approval manager, asks its prompt handler,
// and with the default handler announces the pending request on the run's custom stream and waits
// for a decision from outside or the time-out. Only an approved call runs; a call whose approval
// cannot be had (no manager, a failing handler, no decision, any error of the gate) does not run
// either: the gate raises ApprovalUnavailableError and the tool-call runner gives its blocked result.
// Every final decision is logged once, "HITL decision recorded", on the logger
// "ornil_agents.agent.hitl.langgraph_hitl_mixin".
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ornil_agents/agent/hitl/config.hpp"
#include "ornil_agents/agent/hitl/manager.hpp"
#include "ornil_agents/schema/a2a.hpp"
#include "ornil_agents/schema/hitl.hpp"
#include "ornil_agents/schema/langgraph.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent::hitl {

// How much of the newest user message an approval request carries as its context.
inline constexpr std::size_t MAX_CONTEXT_MESSAGE_LENGTH = 200;

using ToolApprovalConfigPtr = std::shared_ptr<const ToolApprovalConfig>;

// A gated call whose approval could not be obtained; the cause, when there is one, says why.
class ApprovalUnavailableError : public ornil::rt::RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  std::string_view type_name() const noexcept override { return "ApprovalUnavailableError"; }
};

class LangGraphHitLMixin {
 public:
  virtual ~LangGraphHitLMixin() = default;

  // ---- the manager (langgraph_hitl_mixin_wiring.cpp) ----

  // The stored manager; with none stored, the default one created (and stored) when some tool has
  // an approval setting, else null. A negative outcome is not remembered.
  ApprovalManagerPtr hitl_manager();
  // Stores `manager` as it is; null makes the next read try the creation again.
  void hitl_manager(ApprovalManagerPtr manager) { _hitl_manager = std::move(manager); }
  ApprovalManagerPtr ensure_hitl_manager() { return _initialize_hitl_manager_if_needed(); }
  // The agent stops using the manager before, which keeps its pending requests.
  void use_hitl_manager(ApprovalManagerPtr manager) { hitl_manager(std::move(manager)); }
  // Makes sure a manager exists (the default one, whether or not a tool has a setting), attaches it
  // to its prompt handler again and hands the handler the notifier, replacing the one before. A
  // handler that cannot hold one gives the warning "Failed to attach HITL notifier callback".
  void register_hitl_notifier(Notifier notifier);
  ApprovalManagerPtr _initialize_hitl_manager_for_tool(const std::string& tool_name) {
    return _initialize_hitl_manager_if_needed(tool_name);
  }
  // The stored manager, else the default one when `tool_name` (or, without one, any candidate
  // name) has a setting, logged at debug level once.
  ApprovalManagerPtr _initialize_hitl_manager_if_needed(
      const std::optional<std::string>& tool_name = std::nullopt);
  // The names that may have a setting: the resolved tools' names, the keys of tool_configs whose
  // values are mappings (but "tool_configs"), and every key of the nested "tool_configs" mapping.
  std::set<std::string> _collect_hitl_tool_names() const;
  static ApprovalManagerPtr _create_default_hitl_manager() { return ApprovalManager::create(); }

  // The agent's approval manager, or null.
  ApprovalManagerPtr _hitl_manager;

  // ---- the gate (langgraph_hitl_mixin_gate.cpp) ----

  // The gate of one tool call ({"name", "args", "id"}): none for a tool without an approval setting,
  // otherwise the final decision (a pending one only when the manager went away meanwhile).
  // ApprovalUnavailableError when the tool has a setting and no decision can be had.
  virtual ornil::rt::Awaitable<std::optional<schema::ApprovalDecision>> _check_hitl_approval(
      ornil::rt::Map tool_call, std::string tool_name, ornil::rt::Value state);
  // Announces the pending request, waits for its decision or time-out, and logs the decision.
  ornil::rt::Awaitable<schema::ApprovalDecision> _handle_pending_hitl_decision(
      ornil::rt::Map tool_call, schema::ApprovalDecision pending_decision, ApprovalRequestPtr request,
      ToolApprovalConfigPtr hitl_config, ornil::rt::Value state);
  // Has the manager record a decision the prompt handler gave at once (a time-out with an empty
  // operator input as "TIMEOUT"); a pending one comes back unchanged.
  schema::ApprovalDecision _finalize_hitl_decision(const schema::ApprovalRequest& request,
                                                   const schema::ApprovalDecision& decision);
  // "HITL decision recorded" at info level, the decision's log entry as its extra fields.
  void _log_hitl_decision(const std::string& tool_name, const schema::ApprovalDecision& decision,
                          const ornil::rt::Value& state);
  // Writes the pending call's tool-result record to the running graph's custom stream; outside a
  // run nothing, and a failed write only a warning.
  ornil::rt::Awaitable<void> _emit_hitl_pending_event(ornil::rt::Map tool_call,
                                                      schema::ApprovalDecision decision);
  // {"last_user_message": the newest human message's first 200 characters (or parts), "thread_id"},
  // each only when not empty; none when both are missing.
  std::optional<ornil::rt::Map> _extract_hitl_context(const ornil::rt::Value& state) const;

  // ---- the settings (langgraph_hitl_mixin.cpp) ----

  // The tool's approval setting, looked up anew at each call: the direct entry, else the nested one.
  ToolApprovalConfigPtr _get_hitl_config(const std::string& tool_name) const;
  ToolApprovalConfigPtr _get_direct_tool_hitl_config(const std::string& tool_name) const;
  ToolApprovalConfigPtr _get_nested_tool_hitl_config(const std::string& tool_name) const;
  // One entry read as an approval setting. A value under "hitl" that gives none (but false or null)
  // is taken as a 300-second setting, with an error line, so a malformed setting never ungates.
  ToolApprovalConfigPtr _parse_hitl_config_value(const ornil::rt::Value& value,
                                                 const std::string& tool_name) const;
  ToolApprovalConfigPtr _parse_hitl_config_dict(const ornil::rt::Map& value,
                                                const std::string& tool_name) const;

  // ---- the blocked result ----

  // What stands in for a call that is not run: one tool message answering the call, whose text is
  // the decision's message and whose response metadata holds "hitl" ({"required": true,
  // "decision": <value>, "request_id": <id for a pending decision, else null>}); nothing else.
  schema::ToolCallResult _create_hitl_blocking_result(const ornil::rt::Map& tool_call,
                                                      const schema::ApprovalDecision& decision) const;
  // The blocked result of a gated call whose approval could not be obtained: "skipped", with the
  // text "Tool '<name>' was not run: approval could not be obtained.".
  schema::ToolCallResult _create_hitl_unavailable_result(const ornil::rt::Map& tool_call) const;

 protected:
  // What the gate reads of its host agent.
  virtual const ornil::rt::Map& _hitl_tool_configs() const = 0;
  virtual const std::string& _hitl_agent_name() const = 0;
  virtual std::set<std::string> _hitl_resolved_tool_names() const = 0;
  // The host's tool-result record of a tool message, as its event stream writes it.
  virtual schema::A2AEvent _hitl_tool_result_event(const ornil::lc::ToolMessage& message) = 0;
};

// The "hitl" entry of a gated call's tool message.
ornil::rt::Value hitl_metadata(schema::ApprovalDecisionType decision, const ornil::rt::Value& request_id);

}  // namespace ornil_agents::agent::hitl
