/*
 * Decides whether a gated tool call may run. The manager opens a request, the prompt handler is
 * asked, and its answer takes one of two paths: an immediate decision is recorded through the
 * manager, while a pending one is announced on the stream and then awaited. Ordinary errors from
 * the opening of the request onwards become ApprovalUnavailableError, and an exception that leaves
 * the gate discards the request first. The helpers read the manager anew, since it can change
 * while the gate is suspended.
 */
#include <exception>
#include <utility>

#include "ornil_agents/agent/hitl/detail/mixin_logger.hpp"
#include "ornil_agents/agent/hitl/langgraph_hitl_mixin.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent::hitl {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using schema::ApprovalDecision;
using schema::ApprovalDecisionType;
using schema::ApprovalRequest;

namespace {

// The host's text form of a naive datetime: "YYYY-MM-DD HH:MM:SS", ".ffffff" when not zero.
std::string datetime_text(const schema::ApprovalTime& moment) {
  std::string text = moment.isoformat();
  // Index 10 is the place after "YYYY-MM-DD"; the size test keeps a shorter text from being read
  // past its end.
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  return text;
}

rt::Value optional_text(const std::optional<std::string>& text) {
  return text ? rt::Value(*text) : rt::Value();
}

std::optional<std::string> state_thread_id(const rt::Value& state) {
  const rt::Value thread_id = state.get("thread_id");
  if (thread_id.is_null()) return std::nullopt;
  return thread_id.is_text() ? thread_id.as_text() : thread_id.str();
}

}  // namespace

rt::Awaitable<std::optional<ApprovalDecision>> LangGraphHitLMixin::_check_hitl_approval(rt::Map tool_call,
                                                                                        std::string tool_name,
                                                                                        rt::Value state) {
  const ToolApprovalConfigPtr config = _get_hitl_config(tool_name);
  if (!config) co_return std::nullopt;  // an ungated tool asks for no manager
  ApprovalManagerPtr manager = hitl_manager();
  // The first read searches the candidate names, which leave out a direct entry that is not a
  // mapping, such as a ToolApprovalConfig record, of a tool the host does not list. Asking by name
  // covers that case.
  if (!manager) manager = _initialize_hitl_manager_for_tool(tool_name);
  if (!manager) throw ApprovalUnavailableError("No approval manager for tool '" + tool_name + "'");

  ApprovalRequestPtr request;
  try {
    const rt::Value* args = tool_call.find("args");
    request = manager->create_approval_request(tool_name, args ? *args : rt::Value(rt::Map{}), *config,
                                               _extract_hitl_context(state));
    std::optional<ApprovalDecision> decision;
    std::exception_ptr handler_error;
    try {
      decision = co_await manager->prompt_for_decision(request, config->timeout_seconds);
    } catch (...) {
      handler_error = rt::current_ordinary_error();
    }
    // A failure of the handler gets its own warning before it is wrapped; other errors of the gate
    // reach the caller only as the cause.
    if (handler_error) {
      detail::hitl_mixin_logger().log(rt::logging::WARNING,
                                      rt::Value("HITL approval check failed, tool not run"), {},
                                      {.extra = rt::Map{{"tool_name", tool_name},
                                                        {"error", rt::error_text(handler_error)},
                                                        {"error_type", rt::error_type_name(handler_error)}}});
      throw ApprovalUnavailableError("The prompt handler failed for tool '" + tool_name + "'", handler_error);
    }
    // No answer is not recorded as a refusal: it leaves through the catch below, so the tool does
    // not run and no decision is logged.
    if (!decision)
      throw ApprovalUnavailableError("The prompt handler gave no decision for tool '" + tool_name + "'");
    // The request stays active at the manager on this path, since an outside decision must still
    // find it by id.
    if (decision->decision == ApprovalDecisionType::PENDING)
      co_return co_await _handle_pending_hitl_decision(tool_call, *decision, request, config, state);
    ApprovalDecision final_decision = _finalize_hitl_decision(*request, *decision);
    _log_hitl_decision(tool_name, final_decision, state);
    co_return final_decision;
  } catch (...) {
    // Every way out without a final decision, cancellation included, forgets the request and its
    // waiter, so no later resolution reports a decision nothing acts on.
    if (request) manager->_discard_request(request->request_id);
    // Runs after the discard, so the request is gone even if this call itself throws.
    const std::exception_ptr error = rt::current_ordinary_error();
    try {
      // Rethrown only to sort by type: an ApprovalUnavailableError passes with the text and cause
      // it already has, anything else becomes the cause of a new one.
      std::rethrow_exception(error);
    } catch (const ApprovalUnavailableError&) {
      throw;
    } catch (...) {
      throw ApprovalUnavailableError("HITL approval check failed for tool '" + tool_name + "'", error);
    }
  }
}

rt::Awaitable<ApprovalDecision> LangGraphHitLMixin::_handle_pending_hitl_decision(
    rt::Map tool_call, ApprovalDecision pending_decision, ApprovalRequestPtr request,
    ToolApprovalConfigPtr hitl_config, rt::Value state) {
  const ApprovalManagerPtr manager = hitl_manager();
  // Without a manager there is nothing to wait on, so the decision goes back still pending, with
  // neither event nor log line written.
  if (!manager || !request || !hitl_config) co_return pending_decision;
  // Announced before the wait, because the wait suspends until a decision or the time-out, and the
  // event carries the request id that an outside decision needs.
  co_await _emit_hitl_pending_event(tool_call, pending_decision);
  ApprovalDecision final_decision =
      co_await manager->wait_for_pending_decision(request, hitl_config->timeout_seconds);
  _log_hitl_decision(tool_call.at("name").as_text(), final_decision, state);
  co_return final_decision;
}

ApprovalDecision LangGraphHitLMixin::_finalize_hitl_decision(const ApprovalRequest& request,
                                                             const ApprovalDecision& decision) {
  const ApprovalManagerPtr manager = hitl_manager();
  if (!manager) return decision;
  const std::string& operator_input = decision.operator_input;
  switch (decision.decision) {
    // Finalizing would discard the request and its waiter, which a pending decision still needs.
    case ApprovalDecisionType::PENDING: return decision;
    case ApprovalDecisionType::TIMEOUT_SKIP:
      return manager->timeout_request(request, operator_input.empty() ? "TIMEOUT" : operator_input);
    case ApprovalDecisionType::APPROVED: return manager->approve_request(request, operator_input);
    case ApprovalDecisionType::REJECTED: return manager->reject_request(request, operator_input);
    case ApprovalDecisionType::SKIPPED: return manager->skip_request(request, operator_input);
  }
  return manager->skip_request(request, operator_input);  // unreachable: the enumeration holds only these
}

void LangGraphHitLMixin::_log_hitl_decision(const std::string& tool_name, const ApprovalDecision& decision,
                                            const rt::Value& state) {
  const ApprovalManagerPtr manager = hitl_manager();
  if (!manager) return;
  const std::string& agent_name = _hitl_agent_name();
  const schema::ApprovalLogEntry entry = manager->create_log_entry(
      decision, tool_name, agent_name.empty() ? std::nullopt : std::optional<std::string>(agent_name),
      state_thread_id(state));
  rt::Map extra{
      {"request_id", entry.request_id},
      {"tool_name", entry.tool_name},
      {"decision", entry.decision},
      {"event", entry.event},
      {"agent_id", optional_text(entry.agent_id)},
      {"thread_id", optional_text(entry.thread_id)},
      {"additional_context", entry.additional_context ? rt::Value(*entry.additional_context) : rt::Value()},
      {"timestamp", entry.timestamp ? rt::Value(datetime_text(*entry.timestamp)) : rt::Value()}};
  detail::hitl_mixin_logger().log(rt::logging::INFO, rt::Value("HITL decision recorded"), {},
                                  {.extra = std::move(extra)});
}

rt::Awaitable<void> LangGraphHitLMixin::_emit_hitl_pending_event(rt::Map tool_call,
                                                                 ApprovalDecision decision) {
  // Built like the result of a blocked call, but with the pending decision, so its "hitl" metadata
  // holds the request id. It goes to the stream and is not the call's result.
  const schema::ToolCallResult sentinel = _create_hitl_blocking_result(tool_call, decision);
  if (sentinel.messages.empty()) co_return;
  std::optional<lg::StreamWriter> writer;
  try {
    writer = lg::get_stream_writer();
  } catch (...) {
    (void)rt::current_ordinary_error();
    co_return;  // outside a graph run: nobody to tell
  }
  // The cast holds because blocked_result makes its one message a ToolMessage; the dereference
  // below relies on that.
  const auto message = std::dynamic_pointer_cast<lc::ToolMessage>(sentinel.messages.front());
  const schema::A2AEvent record = _hitl_tool_result_event(*message);
  bool failed = false;
  try {
    // A failed write does not end the gate: the request can still be decided, so only a warning
    // follows and the wait goes on.
    co_await (*writer)(rt::Value(record));
  } catch (...) {
    (void)rt::current_ordinary_error();
    failed = true;
  }
  if (failed)
    detail::hitl_mixin_logger().warning("Failed to emit HITL pending event: " + tool_call.at("name").str());
}

std::optional<rt::Map> LangGraphHitLMixin::_extract_hitl_context(const rt::Value& state) const {
  rt::Map context;
  const rt::Value messages = state.get("messages");
  if (messages.is_list()) {
    const rt::List& list = messages.as_list();
    // Walked from the newest message back; the first human one ends the search even when it is
    // empty, so an older message is never shown in its place.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const auto message = it->object_as<lc::BaseMessage>();
      if (!message || message->type() != lc::MessageType::Human) continue;
      const lc::MessageContent& content = message->content;
      if (content.is_text() && !content.as_text().empty()) {
        context.set("last_user_message",
                    std::string(rt::utf8::truncate(content.as_text(), MAX_CONTEXT_MESSAGE_LENGTH)));
      } else if (content.is_parts() && !content.parts().empty()) {
        const rt::List& parts = content.parts();
        // The same limit counts parts here, not characters: 3 parts are all kept, 250 are cut to
        // 200.
        const auto count = std::min(parts.size(), MAX_CONTEXT_MESSAGE_LENGTH);
        context.set("last_user_message",
                    rt::List(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count)));
      }
      break;
    }
  }
  if (auto thread_id = state_thread_id(state); thread_id && !thread_id->empty())
    context.set("thread_id", *thread_id);
  if (context.empty()) return std::nullopt;
  return context;
}

}  // namespace ornil_agents::agent::hitl
