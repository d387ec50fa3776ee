/*
 * Keeps an agent's approval requests and turns the answers to them into decisions. Two stores
 * belong together by request id: the list of active requests and the map of waiters that suspended
 * calls sleep on. A request enters the list on creation, and _finalize_request removes it from
 * both stores. With a waiter registered, resolve_pending_request only completes the waiter, and
 * wait_for_pending_decision records the decision when it resumes; without one the decision is
 * recorded at once. The stores have no lock of their own.
 */
#include "ornil_agents/agent/hitl/manager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ornil_agents/agent/hitl/preview_redaction.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::agent::hitl {

namespace rt = ornil::rt;
using schema::ApprovalDecision;
using schema::ApprovalDecisionType;
using schema::ApprovalLogEntry;
using schema::ApprovalRequest;
using schema::ApprovalTime;

namespace {

std::string unsupported_decision(const std::string& decision) {
  return "Unsupported decision '" + decision + "' for pending request resolution";
}

bool has_come(const std::optional<ApprovalTime>& moment, const ApprovalTime& now) {
  // A moment equal to now has already come; a missing one never comes, so a request without a
  // deadline does not expire.
  return moment && schema::elapsed(now, *moment).count() <= 0;
}

}  // namespace

bool is_blocking_decision(ApprovalDecisionType decision) noexcept {
  return std::find(TOOL_EXECUTION_BLOCKING_DECISIONS.begin(), TOOL_EXECUTION_BLOCKING_DECISIONS.end(),
                   decision) != TOOL_EXECUTION_BLOCKING_DECISIONS.end();
}

// Null is replaced by the deferred handler, so the rest of the class uses _prompt_handler without
// a check.
ApprovalManager::ApprovalManager(PromptHandlerPtr prompt_handler)
    : _prompt_handler(prompt_handler ? std::move(prompt_handler)
                                     : std::make_shared<DeferredPromptHandler>()) {}

std::shared_ptr<ApprovalManager> ApprovalManager::create(PromptHandlerPtr prompt_handler) {
  // A shared_ptr must own the manager before the handler is attached, because attach_manager is
  // given that pointer and wait_for_pending_decision calls shared_from_this().
  std::shared_ptr<ApprovalManager> manager(new ApprovalManager(std::move(prompt_handler)));
  try {
    manager->_prompt_handler->attach_manager(manager);
  } catch (...) {
    (void)rt::current_ordinary_error();
  }
  return manager;
}

// ---- requests ----

ApprovalRequestPtr ApprovalManager::create_approval_request(const std::string& tool_name,
                                                            const rt::Value& arguments,
                                                            const ToolApprovalConfig& config,
                                                            std::optional<rt::Map> context) {
  std::string preview;
  if (_is_json_serializable(arguments)) {
    rt::JsonDumpOptions options;
    options.indent = 2;
    // Redaction comes before the dump and the cut, so it works on whole values and not on a
    // shortened text. A preview over the limit keeps the limit minus three characters, and "..."
    // brings it to exactly the limit.
    preview = rt::dump_json(redacted_for_preview(arguments), options);
    // ASCII (other characters are escaped), so a cut by bytes never splits a character.
    if (preview.size() > MAX_ARGUMENTS_PREVIEW_LENGTH)
      preview = preview.substr(0, MAX_ARGUMENTS_PREVIEW_LENGTH - 3) + "...";
  } else {
    preview = "<Non-serializable arguments: " + _get_non_serializable_info(arguments) + ">";
  }
  auto request = std::make_shared<ApprovalRequest>(
      ApprovalRequest::create(tool_name, std::move(preview), std::move(context)));
  // Also puts the request on the active list, which the name does not tell; without this step no
  // decision could find the request by id.
  _set_timeout_based_on_config(request, config);
  return request;
}

std::string ApprovalManager::_get_non_serializable_info(const rt::Value& arguments) {
  if (arguments.is_map()) return _get_dict_serializable_info(arguments.as_map());
  if (arguments.is_list()) return _get_sequence_serializable_info(arguments.as_list());
  return arguments.type_name();
}

// Each value is tested alone: of a text under "path" and an object that cannot be dumped under
// "conn", only conn is named, with its type. If every value passes by itself, the bare "dict"
// remains.
std::string ApprovalManager::_get_dict_serializable_info(const rt::Map& arguments) {
  std::string entries;
  for (const auto& [key, value] : arguments) {
    if (_is_json_serializable(value)) continue;
    if (!entries.empty()) entries += ", ";
    entries += key + "=" + value.type_name();
  }
  return entries.empty() ? "dict" : "dict with non-serializable keys: " + entries;
}

std::string ApprovalManager::_get_sequence_serializable_info(const rt::List& arguments) {
  std::string entries;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (_is_json_serializable(arguments[i])) continue;
    if (!entries.empty()) entries += ", ";
    entries += "[" + std::to_string(i) + "]=" + arguments[i].type_name();
  }
  return entries.empty() ? "list" : "list with non-serializable items: " + entries;
}

bool ApprovalManager::_is_json_serializable(const rt::Value& value) {
  try {
    // The dump is made for its exceptions and the text is dropped; an error of another type passes
    // to the caller.
    rt::dump_json(value);
    return true;
  } catch (const rt::TypeError&) {
    return false;
  } catch (const rt::ValueError&) {
    return false;
  }
}

void ApprovalManager::_set_timeout_based_on_config(const ApprovalRequestPtr& request,
                                                   const ToolApprovalConfig& config) {
  if (request->created_at) {
    // Rounded to whole microseconds: 1.5 seconds gives 1500000. Without created_at no deadline is
    // set here.
    const auto step = std::chrono::microseconds(std::llround(config.timeout_seconds * 1e6));
    request->timeout_at = *request->created_at + step;
  }
  auto same_id = [&](const ApprovalRequestPtr& r) { return r->request_id == request->request_id; };
  // A request with the same id is replaced in place, so the list holds an id at most once and
  // keeps its order.
  auto it = std::find_if(_active_requests.begin(), _active_requests.end(), same_id);
  if (it != _active_requests.end())
    *it = request;
  else
    _active_requests.push_back(request);
}

// ---- decisions ----

ApprovalRequestPtr ApprovalManager::get_pending_request(const std::string& request_id) const {
  for (const auto& request : _active_requests)
    if (request->request_id == request_id) return request;
  return nullptr;
}

std::vector<ApprovalRequestPtr> ApprovalManager::list_pending_requests() const { return _active_requests; }

ApprovalDecision ApprovalManager::approve_request(const ApprovalRequest& request,
                                                  std::string operator_input) {
  return _finalize_request(request, ApprovalDecisionType::APPROVED, std::move(operator_input));
}

ApprovalDecision ApprovalManager::reject_request(const ApprovalRequest& request, std::string operator_input) {
  return _finalize_request(request, ApprovalDecisionType::REJECTED, std::move(operator_input));
}

ApprovalDecision ApprovalManager::skip_request(const ApprovalRequest& request, std::string operator_input) {
  return _finalize_request(request, ApprovalDecisionType::SKIPPED, std::move(operator_input));
}

ApprovalDecision ApprovalManager::timeout_request(const ApprovalRequest& request,
                                                  std::string operator_input) {
  return _finalize_request(request, ApprovalDecisionType::TIMEOUT_SKIP, std::move(operator_input));
}

ApprovalDecision ApprovalManager::_finalize_request(const ApprovalRequest& request,
                                                    ApprovalDecisionType decision_type,
                                                    std::string operator_input) {
  // The caller must hold the request by a pointer of its own: the discard below drops the list's
  // share while the id is still read from the request.
  ApprovalDecision decision(request.request_id, decision_type, std::move(operator_input));
  if (request.created_at && decision.decided_at) {
    // The cast drops the fraction: 1234.9 ms is recorded as 1234.
    decision.latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              schema::elapsed(*request.created_at, *decision.decided_at))
                              .count();
  }
  // A decided request keeps no waiter: nothing may resolve it any more.
  _discard_request(request.request_id);
  return decision;
}

std::optional<ApprovalDecision> ApprovalManager::check_timeout(const ApprovalRequest& request) {
  if (!has_come(request.timeout_at, ApprovalTime::now())) return std::nullopt;
  // More than a test: once the time has come, this call records the time-out and discards the
  // request.
  return timeout_request(request);
}

int ApprovalManager::cleanup_expired_requests() {
  const ApprovalTime now = ApprovalTime::now();
  const auto before = _active_requests.size();
  // One reading of the clock serves the whole sweep. Expired requests leave the list without a
  // decision being made, and the waiters are not touched.
  std::erase_if(_active_requests, [&](const ApprovalRequestPtr& r) { return has_come(r->timeout_at, now); });
  return static_cast<int>(before - _active_requests.size());
}

// ---- asking and waiting ----

rt::Awaitable<std::optional<ApprovalDecision>> ApprovalManager::prompt_for_decision(
    ApprovalRequestPtr request, double timeout_seconds,
    std::optional<std::vector<std::string>> context_keys) {
  // The local copy keeps the handler alive while the coroutine is suspended, even if the manager
  // is given another one.
  PromptHandlerPtr handler = _prompt_handler;
  co_return co_await handler->prompt_for_decision(std::move(request), timeout_seconds,
                                                  std::move(context_keys));
}

void ApprovalManager::register_waiter(const std::string& request_id, Waiter waiter) {
  _waiters.insert_or_assign(request_id, std::move(waiter));
}

void ApprovalManager::unregister_waiter(const std::string& request_id) { _waiters.erase(request_id); }

std::pair<ApprovalDecisionType, ApprovalManager::DecisionOperation>
ApprovalManager::_resolve_decision_handler(const std::string& decision) const {
  // " APPROVED " is read as "approved", while the error texts quote the word as it was given.
  const std::string normalized = rt::unicode::to_lower(rt::unicode::strip(decision));
  ApprovalDecisionType type;
  try {
    type = rt::enum_from_value<ApprovalDecisionType>(normalized);
  } catch (...) {
    throw rt::ValueError(unsupported_decision(decision), rt::current_ordinary_error());
  }
  switch (type) {
    // Pending and timed-out are values of the enumeration too, but not answers that can be given
    // from outside, so they end in the default.
    case ApprovalDecisionType::APPROVED: return {type, &ApprovalManager::approve_request};
    case ApprovalDecisionType::REJECTED: return {type, &ApprovalManager::reject_request};
    case ApprovalDecisionType::SKIPPED: return {type, &ApprovalManager::skip_request};
    default: throw rt::ValueError(unsupported_decision(decision));
  }
}

ApprovalDecision ApprovalManager::resolve_pending_request(const std::string& request_id,
                                                          const std::string& decision,
                                                          const std::string& operator_input) {
  ApprovalRequestPtr request = get_pending_request(request_id);
  auto waiter = _waiters.find(request_id);
  // A finished waiter is decided: by an earlier decision, or by the time-out, which cancels it.
  // Whichever of the two changes the waiter first is the decision recorded.
  if (!request || (waiter != _waiters.end() && waiter->second.done()))
    throw rt::KeyError("No pending approval request with id '" + request_id + "'");
  // Without an operator's own words, the decision word is recorded as the input, just as it was
  // given.
  const std::string applied_input = operator_input.empty() ? decision : operator_input;
  // Parsed before the waiter is touched, so an unsupported word throws and leaves the request
  // pending for another try.
  const auto [type, operation] = _resolve_decision_handler(decision);
  // No call is waiting, so the decision is final here and the caller gets it instead of a pending
  // one.
  if (waiter == _waiters.end()) return (this->*operation)(*request, applied_input);
  // The waiter belongs to the loop of the waiting call; completing it from elsewhere would race.
  Waiter& waiting = waiter->second;
  if (waiting.loop_id() != rt::current_loop_id())
    throw rt::RuntimeError("resolve_pending_request must be called on the event loop that runs the agent");
  // Completed, the waiter stays registered until the waiting side records the decision: a wait that
  // has not begun yet (a notifier deciding at once) finds it and returns at once.
  waiting.set_result(WaiterResult{std::string(rt::to_string(type)), applied_input});
  // Still pending, because the waiting side records the final decision, with its latency, when it
  // resumes.
  return ApprovalDecision(request_id, ApprovalDecisionType::PENDING, applied_input);
}

rt::Awaitable<ApprovalDecision> ApprovalManager::wait_for_pending_decision(ApprovalRequestPtr request,
                                                                           double timeout_seconds) {
  // Keeps the manager alive over the suspension, even if the agent drops or replaces it meanwhile.
  std::shared_ptr<ApprovalManager> self = shared_from_this();
  const std::string request_id = request->request_id;
  // A waiter may be registered already, perhaps even a completed one; a new one in its place would
  // lose that decision.
  auto registered = _waiters.find(request_id);
  if (registered == _waiters.end()) registered = _waiters.emplace(request_id, Waiter()).first;
  // A copy, because the map entry can be erased while this call is suspended.
  Waiter waiter = registered->second;
  std::optional<WaiterResult> result;
  try {
    // The time-out counts from this point, not from the creation of the request.
    result = co_await rt::wait_for(waiter.wait(), timeout_seconds);
  } catch (const rt::TimeoutError&) {
    // handled below: the time-out records its own decision
  } catch (...) {
    // Other errors, cancellation included, end the wait for good: without the discard, a later
    // resolution would still find the request and complete a waiter that no call reads.
    _discard_request(request_id);
    throw;
  }
  if (!result) {
    unregister_waiter(request_id);
    co_return timeout_request(*request);
  }
  // Parsed again, since the waiter carries only the word; the operation then records the decision
  // and removes request and waiter.
  const auto [type, operation] = _resolve_decision_handler(result->decision);
  co_return (this->*operation)(*request, result->operator_input);
}

// An id in neither store is no error, so discarding twice does no harm, as when the gate cleans up
// after a failed wait.
void ApprovalManager::_discard_request(const std::string& request_id) {
  std::erase_if(_active_requests, [&](const ApprovalRequestPtr& r) { return r->request_id == request_id; });
  _waiters.erase(request_id);
}

// ---- the log entry and the model's message ----

ApprovalLogEntry ApprovalManager::create_log_entry(const ApprovalDecision& decision,
                                                   const std::string& tool_name,
                                                   std::optional<std::string> agent_id,
                                                   std::optional<std::string> thread_id,
                                                   std::optional<rt::Map> additional_context) const {
  return ApprovalLogEntry(decision.request_id, tool_name, decision.decision, "hitl_decision",
                          std::move(agent_id), std::move(thread_id), std::move(additional_context));
}

std::string ApprovalManager::get_decision_message(const ApprovalDecision& decision) {
  for (const auto& [type, text] : DECISION_MESSAGE_MAP) {
    if (type != decision.decision) continue;
    std::string message(text);
    constexpr std::string_view placeholder = "{request_id}";
    // Only the first placeholder is replaced, and a text without one is returned as it stands.
    if (auto at = message.find(placeholder); at != std::string::npos)
      message.replace(at, placeholder.size(), decision.request_id);
    return message;
  }
  // Reached by a decision type that the table does not hold.
  return "Tool execution " + std::string(rt::to_string(decision.decision)) + " by human approval.";
}

}  // namespace ornil_agents::agent::hitl
