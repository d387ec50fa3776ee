#include "ornil_agents/agent/hitl/manager.hpp"

#include <algorithm>
#include <string_view>

namespace ornil_agents::agent::hitl {

using schema::ApprovalDecisionType;

bool is_blocking_decision(ApprovalDecisionType decision) noexcept {
  return std::find(TOOL_EXECUTION_BLOCKING_DECISIONS.begin(), TOOL_EXECUTION_BLOCKING_DECISIONS.end(),
                   decision) != TOOL_EXECUTION_BLOCKING_DECISIONS.end();
}

std::string ApprovalManager::get_decision_message(const schema::ApprovalDecision& decision) {
  switch (decision.decision) {
    case ApprovalDecisionType::SKIPPED:
      return "Tool execution was skipped by the human operator. Consider alternative approaches or gather "
             "additional context before retrying.";
    case ApprovalDecisionType::TIMEOUT_SKIP:
      return "Tool execution timed out waiting for human approval. Proceed without running the tool and "
             "surface "
             "a follow-up plan.";
    case ApprovalDecisionType::REJECTED:
      return "Tool execution was explicitly rejected by the human operator. Abort this action and provide a "
             "safe "
             "alternative or explanation.";
    case ApprovalDecisionType::PENDING:
      return "Awaiting human approval for request '" + decision.request_id +
             "'. Invoke ApprovalManager.resolve_pending_request using this identifier to continue execution.";
    default:
      return "Tool execution " + std::string(ornil::rt::to_string(decision.decision)) + " by human approval.";
  }
}

}  // namespace ornil_agents::agent::hitl
