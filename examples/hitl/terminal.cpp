/*
 * Produces the text the operator sees and the tables that turn typed words into decisions.
 * _print_pending_request assembles the approval panel from the formatting helpers here; the intro,
 * the outcome sentence and the decision table are for callers elsewhere. No state is kept between
 * calls. The command help and the decision table branch on the same tool names, so a change to one
 * has to be matched in the other.
 */
#include "examples/hitl/terminal.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "examples/hitl/console.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::examples::hitl_demo {

namespace rt = ornil::rt;

namespace {

std::string border() {
  std::string line;
  for (int i = 0; i < 70; ++i) line += "═";
  return line;
}

// The lines of a text, broken at "\n", "\r\n" or "\r"; a break at the very end adds no line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Skips the second half of a "\r\n" pair. For "a\r\nb" the "\r" closes "a", the "\n" is passed
    // over and "b" is added after the loop: two lines, with no empty one between.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

rt::JsonDumpOptions readable_json() {
  rt::JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return options;
}

struct CommandOption {
  const char* word;
  const char* description;
};

}  // namespace

void _print_intro(bool offline) {
  print_line("🚀 HITL Approval Demo");
  print_line(offline ? "This demo runs offline, on the scripted model server, and will prompt for human input."
                     : "This demo requires real LLM API access and will prompt for human input.");
  print_line(
      "Scenario: recruitment coordinator processing candidate updates. Steps: check candidate inbox (safe), "
      "validate candidate (approval), send candidate email (approval).");
  print_line("This demo walks through two candidates: one recommended to move forward and one declined.");
  print_line(
      "Commands are shown for each step (e.g., a/r or send/cancel). You can append optional comments like "
      "'send looks good'.");
}

std::string _normalize_timeout_decision(const std::optional<std::string>& decision) {
  // Afterwards a time-out looks the same as a skip, so a caller that needs the difference has to
  // note it first; _summarize_outcome takes it as separate flags.
  if (!decision || *decision == "timeout") return "skipped";
  return *decision;
}

std::string _summarize_outcome(const std::string& name, const std::string& validation,
                               const std::string& email, bool validation_timeout, bool email_timeout) {
  std::string validation_phrase;
  // The time-out flags are tested before the texts, since a normalized time-out reads "skipped".
  // With "approved", "skipped" and no flags, the sentence says the hiring decision was approved
  // and no email update was sent yet; with the email flag it says skipped due to timeout.
  if (validation_timeout)
    validation_phrase = "left " + name + "'s hiring decision pending (timed out)";
  else if (validation == "approved")
    validation_phrase = "approved " + name + "'s hiring decision";
  else if (validation == "rejected")
    validation_phrase = "rejected " + name + "'s hiring decision";
  else
    validation_phrase = "left " + name + "'s hiring decision pending";

  std::string email_phrase;
  if (email_timeout)
    email_phrase = "no email update was sent (skipped due to timeout)";
  else if (email == "approved")
    email_phrase = "an email update was sent";
  else if (email == "skipped")
    email_phrase = "no email update was sent yet";
  else
    email_phrase = "email outcome recorded as '" + email + "'";
  return "  - You " + validation_phrase + "; " + email_phrase + ".";
}

std::string _format_json_block(const std::string& raw) {
  rt::Value parsed;
  try {
    parsed = rt::parse_json(raw);
  } catch (const rt::ValueError&) {
    // A preview that is plain text, or JSON cut short, is shown as it came, so the operator still
    // sees what is being asked.
    return raw;
  }
  return rt::dump_json(parsed, readable_json());
}

std::string _format_timeout(const schema::ApprovalRequest& request) {
  return request.timeout_at ? request.timeout_at->isoformat() : "n/a";
}

void _print_multiline(const std::string& label, const std::string& content) {
  print_line(label + ":");
  // Content of nothing but whitespace counts as none, so the label is not followed by blank lines.
  if (rt::unicode::strip(content).empty()) {
    print_line("    (none)");
    return;
  }
  // The indent is put on each line, not just the first, so a line inside the content cannot pass
  // for one of the panel's own labels.
  for (std::string_view line : lines_of(content)) print_line("    " + std::string(line));
}

// Lists just the main words; _decision_mapping accepts more spellings, such as "approve" or "c".
void _print_command_help(const std::string& tool_name) {
  print_line("Commands:");
  std::vector<CommandOption> options;
  if (tool_name == "validate_candidate")
    options = {{"a", "approve"}, {"r", "reject"}};
  else if (tool_name == "send_candidate_email")
    options = {{"send", "send email"}, {"cancel", "cancel email"}};
  else
    options = {{"a", "approve"}, {"s", "skip"}, {"r", "reject"}};
  for (const CommandOption& option : options)
    print_line("  [" + std::string(option.word) + "] " + option.description);
  print_line("  (optional comment after command, e.g. 'send looks good')");
}

// The keys are lowercase because the prompt lowercases the typed word before looking it up. The
// same letter can differ by tool: "s" approves a candidate email but skips a request of a tool not
// named here. The email table has no word for "rejected"; cancelling it gives "skipped".
DecisionTable _decision_mapping(const std::string& tool_name) {
  if (tool_name == "validate_candidate")
    return {{{"a", "approved"},
             {"approve", "approved"},
             {"approved", "approved"},
             {"r", "rejected"},
             {"reject", "rejected"},
             {"rejected", "rejected"}},
            "Please enter a or r."};
  if (tool_name == "send_candidate_email")
    return {{{"send", "approved"},
             {"s", "approved"},
             {"approved", "approved"},
             {"cancel", "skipped"},
             {"c", "skipped"},
             {"skip", "skipped"}},
            "Please enter send or cancel."};
  return {{{"a", "approved"},
           {"approve", "approved"},
           {"approved", "approved"},
           {"s", "skipped"},
           {"skip", "skipped"},
           {"skipped", "skipped"},
           {"r", "rejected"},
           {"reject", "rejected"},
           {"rejected", "rejected"}},
          "Please enter a, s, or r."};
}

void _print_pending_request(const schema::ApprovalRequest& request) {
  print_line("\n" + border());
  print_line("🔒  Approval Required");
  print_line(border());
  // One line each: a line break in a name or an id would print a panel line of its sender's own.
  print_line("Tool       : " + rt::terminal_line(request.tool_name));
  print_line("Request ID : " + rt::terminal_line(request.request_id));
  print_line("Timeout At : " + _format_timeout(request));
  _print_multiline("Arguments", _format_json_block(request.arguments_preview));
  const bool has_context = request.context && !request.context->empty();
  // An absent context and an empty one both pass empty text, which prints "(none)" rather than an
  // empty JSON object.
  _print_multiline("Context", has_context ? rt::dump_json(rt::Value(*request.context), readable_json()) : "");
  print_line();
  _print_command_help(request.tool_name);
  print_line(border());
}

}  // namespace ornil_agents::examples::hitl_demo
