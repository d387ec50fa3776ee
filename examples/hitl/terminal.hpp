// What the approval demo shows its operator and how it reads the operator's words: the opening
// lines, the approval panel of a pending tool call, the command words per tool, the normalising of
// missing and timed-out decisions and the one-line outcome per candidate. Everything prints
// through console.hpp and keeps no state.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "ornil_agents/schema/hitl.hpp"

namespace ornil_agents::examples::hitl_demo {

// The five opening lines; the second says what the agent's model is: a real one, or offline the
// scripted model server.
void _print_intro(bool offline);

// None and "timeout" become "skipped"; any other text stays as it is.
std::string _normalize_timeout_decision(const std::optional<std::string>& decision);

// "  - You <validation phrase>; <e-mail phrase>." A time-out flag wins over its decision text, so
// a "skipped" that came from a time-out still reads as timed out. Both flags are always given.
std::string _summarize_outcome(const std::string& name, const std::string& validation,
                               const std::string& email, bool validation_timeout, bool email_timeout);

// `raw` re-indented by 2 with non-ASCII characters as themselves when it is JSON; as it came when
// it is not (an argument preview cut short, the marker of arguments JSON cannot hold).
std::string _format_json_block(const std::string& raw);

// The request's deadline in ISO 8601 ("2026-03-29T02:30:00.000001"), or "n/a" without one.
std::string _format_timeout(const schema::ApprovalRequest& request);

// "<label>:" and the content's lines indented by four spaces; "    (none)" for blank content.
void _print_multiline(const std::string& label, const std::string& content);

// The command panel of the tool: its command words and what each does.
void _print_command_help(const std::string& tool_name);

// The command words a tool's decision is given with, and the line shown for anything else.
struct DecisionTable {
  std::map<std::string, std::string> decisions;  // lower-case word to "approved", "rejected" or "skipped"
  std::string invalid_message;
};
// A new table on every call, chosen by the tool's exact name: validate_candidate (a/r),
// send_candidate_email (send/cancel, where "s" sends) or any other tool (a/s/r).
DecisionTable _decision_mapping(const std::string& tool_name);

// The approval panel of a pending request, framed by rules of 70 "═".
void _print_pending_request(const schema::ApprovalRequest& request);

}  // namespace ornil_agents::examples::hitl_demo
