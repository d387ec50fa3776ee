// The approval manager: the approval requests of an agent's gated tool calls and their decisions.
//
// What the tool-call runner reads of it: which decisions keep a tool from running, and the message
// that stands in for the output of a call that did not run.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "ornil_agents/schema/hitl.hpp"

namespace ornil_agents::agent::hitl {

// The decisions after which a gated tool is not run.
inline constexpr std::array<schema::ApprovalDecisionType, 4> TOOL_EXECUTION_BLOCKING_DECISIONS = {
    schema::ApprovalDecisionType::REJECTED,
    schema::ApprovalDecisionType::SKIPPED,
    schema::ApprovalDecisionType::TIMEOUT_SKIP,
    schema::ApprovalDecisionType::PENDING,
};

bool is_blocking_decision(schema::ApprovalDecisionType decision) noexcept;

class ApprovalManager {
 public:
  virtual ~ApprovalManager() = default;

  // What the model reads in place of a blocked tool's output: the decision's message, with a
  // pending request's identifier filled in; for a decision without one (approved), "Tool execution
  // <decision> by human approval.".
  static std::string get_decision_message(const schema::ApprovalDecision& decision);
};

using ApprovalManagerPtr = std::shared_ptr<ApprovalManager>;

}  // namespace ornil_agents::agent::hitl
