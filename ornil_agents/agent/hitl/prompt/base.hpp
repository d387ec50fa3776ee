// How an approval manager asks for a decision: one prompt handler per manager.
//
// A handler of one's own answers a request at once (an operator console it reads from) or answers
// pending and lets the decision arrive later through ApprovalManager::resolve_pending_request.
//
//   class ConsoleHandler : public BasePromptHandler {
//     rt::Awaitable<std::optional<ApprovalDecision>> prompt_for_decision(
//         ApprovalRequestPtr request, double timeout_seconds,
//         std::optional<std::vector<std::string>> context_keys) override { ... }
//   };
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/schema/hitl.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil_agents::agent::hitl {

class ApprovalManager;

// Requests are shared: the manager's table, the gate and the handler hold the same object.
using ApprovalRequestPtr = std::shared_ptr<schema::ApprovalRequest>;
// Told of each new request (an application shows it to an operator).
using Notifier = std::function<void(const ApprovalRequestPtr&)>;

class BasePromptHandler {
 public:
  virtual ~BasePromptHandler() = default;

  // The manager that holds this handler attaches itself once it is owned; does nothing here.
  virtual void attach_manager(const std::shared_ptr<ApprovalManager>& manager);

  // The decision on `request`, or none. `timeout_seconds` is how long the operator may take;
  // `context_keys` the keys of the request's context to show (none: all). The body here gives no
  // decision, for handlers that call it.
  virtual ornil::rt::Awaitable<std::optional<schema::ApprovalDecision>> prompt_for_decision(
      ApprovalRequestPtr request, double timeout_seconds,
      std::optional<std::vector<std::string>> context_keys = std::nullopt) = 0;

  // Installs the notifier, replacing the one before. A handler that cannot hold one raises.
  virtual void set_notify(Notifier notify) { _notify = std::move(notify); }

  // The notifier; the deferred handler calls it, other handlers hold it without calling it.
  Notifier _notify;
};

using PromptHandlerPtr = std::shared_ptr<BasePromptHandler>;

}  // namespace ornil_agents::agent::hitl
