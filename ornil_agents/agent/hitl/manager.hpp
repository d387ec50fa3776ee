// The approval manager: the approval requests of an agent's gated tool calls and their decisions.
//
//   auto manager = ApprovalManager::create();  // a DeferredPromptHandler without notifier
//   auto request = manager->create_approval_request("transfer", args, ToolApprovalConfig(120));
//   auto pending = co_await manager->prompt_for_decision(request, 120);
//   // elsewhere, on the same loop: manager->resolve_pending_request(request->request_id, "approved");
//   ApprovalDecision decision = co_await manager->wait_for_pending_decision(request, 120);
//
// A request stays active from its creation until a decision for it is recorded (approve, reject,
// skip, time-out), each decision carrying its latency since the request was made. A decision from
// outside reaches a waiting call through its waiter, a future of the loop that runs the agent; the
// manager takes no lock, so every operation runs on that loop's thread. A caller on another thread
// hands the call over to the loop (boost::asio::post to its executor).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ornil_agents/agent/hitl/config.hpp"
#include "ornil_agents/agent/hitl/prompt.hpp"
#include "ornil_agents/schema/hitl.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/future.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent::hitl {

// The longest argument preview a request stores, in characters.
inline constexpr std::size_t MAX_ARGUMENTS_PREVIEW_LENGTH = 2048;

// What the model reads in place of the output of a call that did not run, by decision; approved has
// no entry. "{request_id}" stands for the request's identifier.
inline constexpr std::array<std::pair<schema::ApprovalDecisionType, std::string_view>, 4>
    DECISION_MESSAGE_MAP = {{
        {schema::ApprovalDecisionType::SKIPPED,
         "Tool execution was skipped by the human operator. Consider alternative approaches or gather "
         "additional "
         "context before retrying."},
        {schema::ApprovalDecisionType::TIMEOUT_SKIP,
         "Tool execution timed out waiting for human approval. Proceed without running the tool and surface "
         "a "
         "follow-up plan."},
        {schema::ApprovalDecisionType::REJECTED,
         "Tool execution was explicitly rejected by the human operator. Abort this action and provide a safe "
         "alternative or explanation."},
        {schema::ApprovalDecisionType::PENDING,
         "Awaiting human approval for request '{request_id}'. Invoke ApprovalManager.resolve_pending_request "
         "using "
         "this identifier to continue execution."},
    }};

// The decisions after which a gated tool is not run.
inline constexpr std::array<schema::ApprovalDecisionType, 4> TOOL_EXECUTION_BLOCKING_DECISIONS = {
    schema::ApprovalDecisionType::REJECTED,
    schema::ApprovalDecisionType::SKIPPED,
    schema::ApprovalDecisionType::TIMEOUT_SKIP,
    schema::ApprovalDecisionType::PENDING,
};

bool is_blocking_decision(schema::ApprovalDecisionType decision) noexcept;

// What a waiter is completed with: the decision's value text and the operator input.
struct WaiterResult {
  std::string decision;
  std::string operator_input;
};
using Waiter = ornil::rt::Future<WaiterResult>;

class ApprovalManager : public std::enable_shared_from_this<ApprovalManager> {
 public:
  // A manager holding `prompt_handler` (a new DeferredPromptHandler without notifier when null),
  // attached to it once owned; an error of the handler's attach_manager is dropped.
  static std::shared_ptr<ApprovalManager> create(PromptHandlerPtr prompt_handler = nullptr);

  ApprovalManager(const ApprovalManager&) = delete;
  ApprovalManager& operator=(const ApprovalManager&) = delete;

  // ---- requests and their argument preview ----

  // A new active request (random UUID, created now, timing out config.timeout_seconds later) whose
  // preview is `arguments` as JSON indented by 2, ASCII only, cut to 2045 characters and "..." past
  // MAX_ARGUMENTS_PREVIEW_LENGTH. Before it is written, values under secret-looking keys (name parts
  // key, apikey, token, secret, password, passwd, credential(s), authorization, cookie) become "***"
  // at any depth and texts lose bearer tokens and API keys; the arguments themselves are untouched.
  // Arguments JSON cannot hold give "<Non-serializable arguments: ...>" naming the offending
  // top-level entries and their types, never their values, and never cut. `context` is kept as given.
  ApprovalRequestPtr create_approval_request(const std::string& tool_name, const ornil::rt::Value& arguments,
                                             const ToolApprovalConfig& config,
                                             std::optional<ornil::rt::Map> context = std::nullopt);
  static std::string _get_non_serializable_info(const ornil::rt::Value& arguments);
  static std::string _get_dict_serializable_info(const ornil::rt::Map& arguments);
  static std::string _get_sequence_serializable_info(const ornil::rt::List& arguments);
  static bool _is_json_serializable(const ornil::rt::Value& value);
  // Sets the request's timeout_at and registers it, replacing a request of the same identifier.
  void _set_timeout_based_on_config(const ApprovalRequestPtr& request, const ToolApprovalConfig& config);

  // ---- decisions ----

  ApprovalRequestPtr get_pending_request(const std::string& request_id) const;
  // The active requests in creation order, in a new list.
  std::vector<ApprovalRequestPtr> list_pending_requests() const;

  // Each records the decision for the request, now, with its latency in whole milliseconds
  // (truncated) since the request's creation, and removes the request and its waiter.
  schema::ApprovalDecision approve_request(const schema::ApprovalRequest& request,
                                           std::string operator_input = "approved");
  schema::ApprovalDecision reject_request(const schema::ApprovalRequest& request,
                                          std::string operator_input = "rejected");
  schema::ApprovalDecision skip_request(const schema::ApprovalRequest& request,
                                        std::string operator_input = "skipped");
  schema::ApprovalDecision timeout_request(const schema::ApprovalRequest& request,
                                           std::string operator_input = "TIMEOUT");
  schema::ApprovalDecision _finalize_request(const schema::ApprovalRequest& request,
                                             schema::ApprovalDecisionType decision_type,
                                             std::string operator_input);

  // The time-out decision when the request's timeout_at has come (that very instant included);
  // none, changing nothing, before it or without one.
  std::optional<schema::ApprovalDecision> check_timeout(const schema::ApprovalRequest& request);
  // Removes, without a decision, every active request whose timeout_at has come; their number.
  int cleanup_expired_requests();

  // ---- asking and waiting ----

  // The prompt handler's answer, unchanged; its errors pass through.
  ornil::rt::Awaitable<std::optional<schema::ApprovalDecision>> prompt_for_decision(
      ApprovalRequestPtr request, double timeout_seconds,
      std::optional<std::vector<std::string>> context_keys = std::nullopt);

  void register_waiter(const std::string& request_id, Waiter waiter);  // replaces, never completes
  void unregister_waiter(const std::string& request_id);               // an absent one is no error

  using DecisionOperation = schema::ApprovalDecision (ApprovalManager::*)(const schema::ApprovalRequest&,
                                                                          std::string);
  // "approved", "rejected" or "skipped" after trimming and lower-casing, with the operation that
  // records it; ValueError "Unsupported decision '<text as given>' for pending request resolution".
  std::pair<schema::ApprovalDecisionType, DecisionOperation> _resolve_decision_handler(
      const std::string& decision) const;

  // The decision from outside. KeyError "No pending approval request with id '<id>'" for an
  // identifier without an active, undecided request (checked first): one never made, recorded, or
  // whose waiter is finished (decided before, or cancelled by its time-out or its wait's end); the
  // ValueError above for the text. An empty operator input becomes the decision text as given.
  // With a waiter, the waiter is completed (it stays registered) and a PENDING placeholder
  // returned: the waiting side records that decision, even when its time-out falls in the same
  // turn of the loop, and the request, still listed until then, takes no second resolution.
  // Without one the decision is recorded here. RuntimeError, nothing changed, on a thread other
  // than the waiter's loop.
  schema::ApprovalDecision resolve_pending_request(const std::string& request_id, const std::string& decision,
                                                   const std::string& operator_input = "");

  // Waits at most `timeout_seconds` for the request's waiter (the registered one, else a new one
  // registered here) and returns the recorded decision; at once when the waiter is already
  // complete. On time-out the waiter is cancelled and removed and timeout_request's decision
  // returned. When the wait is cancelled or fails, the request and its waiter are removed, so no
  // later resolution reports a decision nothing acts on.
  ornil::rt::Awaitable<schema::ApprovalDecision> wait_for_pending_decision(ApprovalRequestPtr request,
                                                                           double timeout_seconds);

  // Forgets a request that ends without a decision: the request and its waiter.
  void _discard_request(const std::string& request_id);

  // ---- the log entry and the model's message ----

  schema::ApprovalLogEntry create_log_entry(
      const schema::ApprovalDecision& decision, const std::string& tool_name,
      std::optional<std::string> agent_id = std::nullopt, std::optional<std::string> thread_id = std::nullopt,
      std::optional<ornil::rt::Map> additional_context = std::nullopt) const;
  // The decision's DECISION_MESSAGE_MAP text with the request's identifier filled in; for approved,
  // "Tool execution approved by human approval.".
  static std::string get_decision_message(const schema::ApprovalDecision& decision);

  // ---- state ----

  std::vector<ApprovalRequestPtr> _active_requests;  // creation order, one per identifier
  std::unordered_map<std::string, Waiter> _waiters;  // by request identifier; done once decided
  PromptHandlerPtr _prompt_handler;

 private:
  explicit ApprovalManager(PromptHandlerPtr prompt_handler);
};

using ApprovalManagerPtr = std::shared_ptr<ApprovalManager>;

}  // namespace ornil_agents::agent::hitl
