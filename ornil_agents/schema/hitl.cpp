/*
 * Builds the approval records by moving each argument into its field, then stamps a record that
 * came without its moment. A decision and a log entry refer to their request by request_id. Stamps
 * taken here come from ApprovalTime::now() and carry a monotonic reading, so the time between a
 * request and its decision does not depend on wall-clock steps.
 */
#include "ornil_agents/schema/hitl.hpp"

#include <utility>

#include "runtime/text/uuid.hpp"

namespace ornil_agents::schema {

namespace rt = ornil::rt;

ApprovalRequest::ApprovalRequest(std::string request_id, std::string tool_name, std::string arguments_preview,
                                 std::optional<rt::Map> context, std::optional<ApprovalTime> created_at,
                                 std::optional<ApprovalTime> timeout_at)
    : request_id(std::move(request_id)),
      tool_name(std::move(tool_name)),
      arguments_preview(std::move(arguments_preview)),
      context(std::move(context)),
      created_at(std::move(created_at)),
      timeout_at(std::move(timeout_at)) {
  // The parameter hides the member of the same name, so without this-> the stamp would go into the
  // parameter and the field would stay null.
  if (!this->created_at) this->created_at = ApprovalTime::now();
}

ApprovalRequest ApprovalRequest::create(std::string tool_name, std::string arguments_preview,
                                        std::optional<rt::Map> context) {
  // Omitting both moments makes the constructor stamp created_at and leaves timeout_at null.
  return ApprovalRequest(rt::Uuid::random4().str(), std::move(tool_name), std::move(arguments_preview),
                         std::move(context));
}

ApprovalDecision::ApprovalDecision(std::string request_id, ApprovalDecisionType decision,
                                   std::string operator_input, std::optional<ApprovalTime> decided_at,
                                   std::optional<int64_t> latency_ms)
    : request_id(std::move(request_id)),
      decision(decision),
      operator_input(std::move(operator_input)),
      decided_at(std::move(decided_at)),
      latency_ms(latency_ms) {
  // The request's created_at is not available here, so latency_ms stays null unless it is passed
  // in or assigned later.
  if (!this->decided_at) this->decided_at = ApprovalTime::now();
}

ApprovalLogEntry::ApprovalLogEntry(std::string request_id, std::string tool_name, std::string decision,
                                   std::string event, std::optional<std::string> agent_id,
                                   std::optional<std::string> thread_id,
                                   std::optional<rt::Map> additional_context,
                                   std::optional<ApprovalTime> timestamp)
    : request_id(std::move(request_id)),
      tool_name(std::move(tool_name)),
      decision(std::move(decision)),
      event(std::move(event)),
      agent_id(std::move(agent_id)),
      thread_id(std::move(thread_id)),
      additional_context(std::move(additional_context)),
      timestamp(std::move(timestamp)) {
  // This is the time of logging, which can be later than the decision unless the caller passes the
  // decision's own moment.
  if (!this->timestamp) this->timestamp = ApprovalTime::now();
}

// Delegates after converting the member, so APPROVED and the text "approved" give equal entries
// when the other arguments, timestamp included, are the same.
ApprovalLogEntry::ApprovalLogEntry(std::string request_id, std::string tool_name,
                                   ApprovalDecisionType decision, std::string event,
                                   std::optional<std::string> agent_id, std::optional<std::string> thread_id,
                                   std::optional<rt::Map> additional_context,
                                   std::optional<ApprovalTime> timestamp)
    : ApprovalLogEntry(std::move(request_id), std::move(tool_name), std::string(rt::to_string(decision)),
                       std::move(event), std::move(agent_id), std::move(thread_id),
                       std::move(additional_context), std::move(timestamp)) {}

}  // namespace ornil_agents::schema
