// The records of human approval of a tool call: the decision types, the pending request shown to
// an operator, the operator's decision and the structured log entry of a decision.
//
// Plain data records: built from their fields in declaration order (those without a default are
// required), nothing validated, every field assignable (the approval flow sets `timeout_at` and
// `latency_ms` later). A record that is given no construction moment takes the current one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ornil_agents/schema/approval_time.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::schema {

// clang-format off
ORNIL_STRING_ENUM(ApprovalDecisionType,
                  (APPROVED, "approved"),
                  (REJECTED, "rejected"),
                  (SKIPPED, "skipped"),
                  (TIMEOUT_SKIP, "timeout_skip"),
                  (PENDING, "pending"));
// clang-format on

// A pending approval of one tool call.
struct ApprovalRequest {
  std::string request_id;
  std::string tool_name;
  std::string arguments_preview;           // a printable rendering of the call's arguments
  std::optional<ornil::rt::Map> context;   // text to text
  std::optional<ApprovalTime> created_at;  // filled at construction when not given
  std::optional<ApprovalTime> timeout_at;  // left to the approval flow

  ApprovalRequest(std::string request_id, std::string tool_name, std::string arguments_preview,
                  std::optional<ornil::rt::Map> context = std::nullopt,
                  std::optional<ApprovalTime> created_at = std::nullopt,
                  std::optional<ApprovalTime> timeout_at = std::nullopt);

  // A request with a fresh random (version 4) UUID as its identifier, created now, no time-out.
  static ApprovalRequest create(std::string tool_name, std::string arguments_preview,
                                std::optional<ornil::rt::Map> context = std::nullopt);

  bool operator==(const ApprovalRequest&) const = default;
};

// The outcome of one request.
struct ApprovalDecision {
  std::string request_id;
  ApprovalDecisionType decision;
  std::string operator_input;              // what the operator entered, possibly empty
  std::optional<ApprovalTime> decided_at;  // filled at construction when not given
  // Whole milliseconds from the request's created_at to decided_at (see elapsed()).
  std::optional<int64_t> latency_ms;

  ApprovalDecision(std::string request_id, ApprovalDecisionType decision, std::string operator_input,
                   std::optional<ApprovalTime> decided_at = std::nullopt,
                   std::optional<int64_t> latency_ms = std::nullopt);

  bool operator==(const ApprovalDecision&) const = default;
};

// One structured log entry for an approval decision.
struct ApprovalLogEntry {
  std::string request_id;
  std::string tool_name;
  std::string decision;  // the decision's value text
  std::string event = "hitl_decision";
  std::optional<std::string> agent_id;
  std::optional<std::string> thread_id;
  std::optional<ornil::rt::Map> additional_context;
  std::optional<ApprovalTime> timestamp;  // filled at construction when not given

  ApprovalLogEntry(std::string request_id, std::string tool_name, std::string decision,
                   std::string event = "hitl_decision", std::optional<std::string> agent_id = std::nullopt,
                   std::optional<std::string> thread_id = std::nullopt,
                   std::optional<ornil::rt::Map> additional_context = std::nullopt,
                   std::optional<ApprovalTime> timestamp = std::nullopt);
  // The approval flow passes the member; the entry holds its text.
  ApprovalLogEntry(std::string request_id, std::string tool_name, ApprovalDecisionType decision,
                   std::string event = "hitl_decision", std::optional<std::string> agent_id = std::nullopt,
                   std::optional<std::string> thread_id = std::nullopt,
                   std::optional<ornil::rt::Map> additional_context = std::nullopt,
                   std::optional<ApprovalTime> timestamp = std::nullopt);

  bool operator==(const ApprovalLogEntry&) const = default;
};

}  // namespace ornil_agents::schema
