// The default prompt handler: it asks nobody itself. Each prompt registers a waiter for the request
// with the attached manager, tells the notifier, and answers pending at once; the decision arrives
// later through the manager's resolve_pending_request and is awaited by wait_for_pending_decision.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/agent/hitl/prompt/base.hpp"

namespace ornil_agents::agent::hitl {

class DeferredPromptHandler : public BasePromptHandler {
 public:
  explicit DeferredPromptHandler(Notifier notify = nullptr) { _notify = std::move(notify); }

  // Keeps the manager without owning it (the manager owns its handler); replaces an earlier one.
  void attach_manager(const std::shared_ptr<ApprovalManager>& manager) override { _manager = manager; }

  // Never suspends: registers a waiter on the running loop (when a manager is attached), then calls
  // the notifier, whose errors are dropped, and returns the pending decision, operator input
  // "PENDING". Registering first lets a notifier that decides at once find the waiter.
  ornil::rt::Awaitable<std::optional<schema::ApprovalDecision>> prompt_for_decision(
      ApprovalRequestPtr request, double timeout_seconds,
      std::optional<std::vector<std::string>> context_keys = std::nullopt) override;

  std::weak_ptr<ApprovalManager> _manager;
};

}  // namespace ornil_agents::agent::hitl
