// The approval gate that the ReAct agent puts in front of every tool call.
//
// A tool needs a human decision before it runs when the agent's own tool_configs hold an approval
// setting for it (config.hpp): under the tool's name, or under its name in the nested
// "tool_configs" mapping, as a ToolApprovalConfig, as {"timeout_seconds": ...} (keys limited to
// "timeout_seconds" and "requires_approval", {} included), or either of those under a "hitl" key.
// Request metadata never gates or ungates a tool.
//
// The gate answers none (no approval applies) or a decision; after a decision in
// TOOL_EXECUTION_BLOCKING_DECISIONS the call does not run and the blocked result stands in for its
// output. The host agent supplies its name and tool_configs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ornil_agents/agent/hitl/config.hpp"
#include "ornil_agents/agent/hitl/manager.hpp"
#include "ornil_agents/schema/hitl.hpp"
#include "ornil_agents/schema/langgraph.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent::hitl {

// How much of the newest user message an approval request carries as its context.
inline constexpr std::size_t MAX_CONTEXT_MESSAGE_LENGTH = 200;

using ToolApprovalConfigPtr = std::shared_ptr<const ToolApprovalConfig>;

class LangGraphHitLMixin {
 public:
  virtual ~LangGraphHitLMixin() = default;

  // The agent's approval manager, or null.
  std::shared_ptr<ApprovalManager> _hitl_manager;
  virtual std::shared_ptr<ApprovalManager> hitl_manager() const { return _hitl_manager; }

  // The gate of one tool call ({"name", "args", "id"}): none when no approval applies to it,
  // otherwise the decision. The call's runner treats a tool with a setting but no decision as one
  // whose approval could not be obtained.
  virtual ornil::rt::Awaitable<std::optional<schema::ApprovalDecision>> _check_hitl_approval(
      ornil::rt::Map tool_call, std::string tool_name, ornil::rt::Value state);

  // The tool's approval setting, looked up anew at each call: the direct entry, else the nested one.
  ToolApprovalConfigPtr _get_hitl_config(const std::string& tool_name) const;
  ToolApprovalConfigPtr _get_direct_tool_hitl_config(const std::string& tool_name) const;
  ToolApprovalConfigPtr _get_nested_tool_hitl_config(const std::string& tool_name) const;
  // One entry read as an approval setting; the tool name plays no part in the result.
  ToolApprovalConfigPtr _parse_hitl_config_value(const ornil::rt::Value& value,
                                                 const std::string& tool_name) const;
  ToolApprovalConfigPtr _parse_hitl_config_dict(const ornil::rt::Map& value,
                                                const std::string& tool_name) const;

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
};

// The "hitl" entry of a gated call's tool message.
ornil::rt::Value hitl_metadata(schema::ApprovalDecisionType decision, const ornil::rt::Value& request_id);

}  // namespace ornil_agents::agent::hitl
