/*
 * Answers each prompt with a pending decision at once, leaving the outcome to the waiter
 * registered with the manager.
 */
#include "ornil_agents/agent/hitl/prompt/deferred.hpp"

#include "ornil_agents/agent/hitl/manager.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent::hitl {

namespace rt = ornil::rt;
using schema::ApprovalDecision;
using schema::ApprovalDecisionType;

rt::Awaitable<std::optional<ApprovalDecision>> DeferredPromptHandler::prompt_for_decision(
    ApprovalRequestPtr request, double, std::optional<std::vector<std::string>>) {
  // lock() gives null when no manager was attached or it is already destroyed; the notifier is
  // still called then.
  if (auto manager = _manager.lock()) manager->register_waiter(request->request_id, Waiter());
  if (_notify) {
    try {
      _notify(request);
    } catch (...) {
      (void)rt::current_ordinary_error();
    }
  }
  co_return ApprovalDecision(request->request_id, ApprovalDecisionType::PENDING, "PENDING");
}

}  // namespace ornil_agents::agent::hitl
