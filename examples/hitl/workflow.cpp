/*
 * Runs the approval demo from its opening lines to its exit status: it serves the approval API on
 * the loopback address, takes each candidate through three agent steps and prints what came of
 * them. A step hands back its decisions by tool name; the validation's decision shapes the e-mail
 * query, and both decisions end up in the candidate's summary line. The server has to be listening
 * before the workflow starts, because the run context carries its port. Failed steps are counted,
 * not thrown, and the count decides the exit status. An exception from the workflow is held back
 * until the server has stopped.
 */
#include "examples/hitl/workflow.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "examples/common/program.hpp"
#include "examples/hitl/candidates.hpp"
#include "examples/hitl/console.hpp"
#include "examples/hitl/demo_agent.hpp"
#include "examples/hitl/server_app.hpp"
#include "examples/hitl/step_runner.hpp"
#include "examples/hitl/terminal.hpp"
#include "runtime/http/url.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::hitl_demo {

namespace rt = ornil::rt;

namespace {

const std::string RULE(50, '=');

// What the summary line of a candidate is made of.
struct CandidateSummary {
  std::string name;
  // The normalised status, in which a time-out already reads "skipped"; the flag after it keeps
  // the difference for the summary.
  std::string validation;
  bool validation_timeout;
  std::string email_decision;
  bool email_timeout;
};

// Gives nothing when the step recorded no decision for the tool, for instance because it failed
// first. The callers pass that on to the normalising, which makes it "skipped".
std::optional<std::string> decision_for(const rt::Map& decisions, const std::string& tool) {
  const rt::Value* decision = decisions.find(tool);
  if (!decision) return std::nullopt;
  return decision->str();
}

// Takes the decision both raw and normalised. The raw one must be tested first: a time-out has the
// status "skipped" by now and would otherwise get the line for a deliberate skip.
void print_validation_line(const std::optional<std::string>& raw_status, const std::string& status) {
  if (raw_status == "timeout")
    print_line("⏱️ Validation timed out — treating as skipped; the decision remains pending.");
  else if (status == "rejected")
    print_line("❌ Validation rejected — the candidate will be notified of the decision.");
  else if (status == "skipped")
    print_line("⚠️ Validation skipped — notification will indicate the decision is still pending.");
  else
    print_line("✅ Candidate validation approved — proceeding to send offer confirmation.");
}

void print_candidate_header(const rt::Value& profile, const std::string& name, const std::string& email) {
  print_line("\n" + RULE);
  print_line("Processing candidate: " + name + " (" + email + ") — " + profile.at("role").str());
  print_line(RULE);
  // A profile may lack these two fields and is then shown as "pending" and "n/a"; the role above
  // has no such fallback.
  print_line("ATS recommendation: " + profile.get("recommendation", "pending").str() +
             " (score: " + profile.get("score", "n/a").str() + ")");
}

}  // namespace

// Returns the number of failed steps, at most three per candidate: two candidates whose validation
// and e-mail steps all fail give 4. The context is taken by value so that it lives in the
// coroutine's frame across every suspension.
rt::Awaitable<int> _run_workflow(RunContext context) {
  std::vector<CandidateSummary> summaries;
  int failed_steps = 0;
  print_line("🤖 Workflow starting.");
  print_line("   Step 1 (candidate inbox) runs automatically without approval.");
  print_line(
      "   Steps 2 and 3 will prompt you for HITL decisions; use the keys listed in the command panel (e.g., "
      "a/r "
      "or send/cancel).");
  // Named here: GCC 12 miscompiles braced lists inside co_await expressions.
  const std::optional<std::set<std::string>> every_tool;
  const std::optional<std::set<std::string>> validation_tools = std::set<std::string>{"validate_candidate"};
  const std::optional<std::set<std::string>> email_tools = std::set<std::string>{"send_candidate_email"};

  for (const rt::Value& profile : CANDIDATE_SEQUENCE) {
    const std::string name = profile.at("name").str();
    const std::string email = profile.at("email").str();
    print_candidate_header(profile, name, email);

    // Both strings are moved into the step and then assigned again for the next one, which is
    // allowed for a moved-from string.
    std::string query = _candidate_inbox_query(profile);
    std::string step = name + ": Inbox review (no approval)";
    const StepResult inbox = co_await _run_step(context, std::move(query), std::move(step), every_tool);
    // A failure adds one and the candidate's remaining steps still run.
    failed_steps += inbox.failed;

    query = _validate_candidate_query(profile);
    step = name + ": Validation (approval required)";
    const StepResult validation =
        co_await _run_step(context, std::move(query), std::move(step), validation_tools);
    failed_steps += validation.failed;
    // Kept beside the normalised status because later lines need both. A raw "timeout" gives the
    // status "skipped" and a set flag; a missing decision gives "skipped" without the flag.
    const std::optional<std::string> raw_validation_status =
        decision_for(validation.decisions, "validate_candidate");
    const std::string validation_status = _normalize_timeout_decision(raw_validation_status);
    print_validation_line(raw_validation_status, validation_status);

    // Built from the normalised status, so a validation that timed out asks for the same e-mail as
    // one that was skipped.
    query = _candidate_email_query(profile, validation_status);
    step = name + ": Candidate email (approval required)";
    const StepResult sent = co_await _run_step(context, std::move(query), std::move(step), email_tools);
    failed_steps += sent.failed;
    const std::optional<std::string> raw_email_status = decision_for(sent.decisions, "send_candidate_email");
    const std::string email_status = _normalize_timeout_decision(raw_email_status);
    // Only a time-out is announced at this point; the other e-mail outcomes are told in the
    // summary. An empty optional compares unequal to the text, so a missing decision needs no
    // check.
    if (raw_email_status == "timeout")
      print_line("⏱️ Email send timed out — treating as skipped; no notification was sent.");

    CandidateSummary summary{name, validation_status, raw_validation_status == "timeout", email_status,
                             raw_email_status == "timeout"};
    summaries.push_back(std::move(summary));
  }

  std::vector<std::string> summary_messages;
  for (const CandidateSummary& summary : summaries)
    summary_messages.push_back(_summarize_outcome(summary.name, summary.validation, summary.email_decision,
                                                  summary.validation_timeout, summary.email_timeout));
  print_line("\n📋 What happened:");
  for (const std::string& message : summary_messages) print_line(message);
  if (failed_steps == 0)
    print_line("\n🎉 Workflow completed successfully!");
  else
    print_line("\n⚠️  Workflow finished with " + std::to_string(failed_steps) + " failed step(s).");
  co_return failed_steps;
}

// Ends with 0 when no step failed, EXIT_FAILED when some did and EXIT_USAGE when the API's port
// cannot be opened.
rt::Awaitable<int> main(DemoSettings settings) {
  _print_intro(settings.model.offline());
  std::shared_ptr<agent::LangGraphReactAgent> agent = _build_demo_agent(settings);
  // The routes go to the server and the queue made along with them goes into the run context, so
  // both sides work on the same pending requests.
  std::pair<rt::Routes, std::shared_ptr<PendingQueue>> app = _create_server_app(agent);
  const std::string host = "127.0.0.1";
  _ServerContext server(std::move(app.first), host, settings.port);
  // Only a connection error is turned into a one-line report; other exceptions leave the
  // coroutine. The early return skips exit(), as entering the server did not succeed.
  std::exception_ptr cannot_listen;
  try {
    co_await server.enter();
  } catch (const rt::ConnectionError&) {
    cannot_listen = std::current_exception();
  }
  if (cannot_listen)
    co_return common::report_error(
        PROGRAM_NAME, "cannot serve the approval API: " + rt::error_text(cannot_listen), common::EXIT_USAGE);
  print_line("🖥️  HITL API listening on " + rt::http_origin(host, server.port()));
  print_line("    POST /agent/run        {\"message\": ...}");
  print_line("    POST /hitl/decision    {\"request_id\": ..., \"decision\": ...}");

  rt::HttpClientOptions no_time_outs;
  // The steps wait for a person, who may take longer than a usual request is given, so neither
  // limit applies to this client.
  no_time_outs.read_timeout = std::chrono::milliseconds(0);
  no_time_outs.timeout = std::chrono::milliseconds(0);
  RunContext context{std::make_shared<rt::HttpClient>(no_time_outs), host, server.port(), app.second};
  int failed_steps = 0;
  // The exception is stored because co_await is not allowed inside a handler, and stopping the
  // server has to be awaited.
  std::exception_ptr failure;
  try {
    failed_steps = co_await _run_workflow(context);
  } catch (...) {
    failure = std::current_exception();
  }
  // Comes before the server's exit so that the client's connections are gone by the time it stops.
  // The workflow's own copy of the context ended with its coroutine.
  context.http_client.reset();  // the client closes its connections
  // Without an argument this only reads the current setting, which is put back once the server is
  // down. With the checks left on, the next co_await after a cancellation would throw and exit()
  // would never run.
  const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);  // a cancelled run stops the server too
  co_await server.exit();
  co_await boost::asio::this_coro::throw_if_cancelled(checks);
  if (failure) std::rethrow_exception(failure);
  co_return failed_steps == 0 ? 0 : common::EXIT_FAILED;
}

}  // namespace ornil_agents::examples::hitl_demo
