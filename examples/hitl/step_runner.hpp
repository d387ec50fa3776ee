// One step of the approval demo: one query to the agent through the demo's approval API, with
// the operator asked about each approval request announced meanwhile.
//
// The run request goes out as a task of its own, on a thread of its own; beside it a task waits
// for the next request on the pending queue. Whichever ends first is handled, the run winning a
// tie: a request is shown in its approval panel and the operator's decision posted (one request at
// a time; the run is not watched meanwhile), or skipped on its own when the step does not expect
// its tool; the ended run prints the agent's answer and the decisions taken on the requests of its
// own thread (a request raised by a run from elsewhere is asked about too, but its decision is
// not the step's). Neither wait cancels the other. Any error on
// the way (the run failed or answered with an error status, a decision could not be posted, the
// operator's input ended) cancels both tasks, waits for them, prints the error report and ends the
// step without output or decisions.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "examples/hitl/run_context.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::hitl_demo {

struct StepResult {
  std::string output;        // the agent's answer; "No output" when the run gave none
  ornil::rt::Map decisions;  // tool name to the decision text of the run's latest prompted request
  bool failed = false;       // the step ended with the error report
};

// Runs one step. `allowed_tools`: the tools whose requests the operator decides; a request for
// another is skipped with the operator input "AUTO_SKIP_UNEXPECTED_TOOL". None: every request is
// asked about.
ornil::rt::Awaitable<StepResult> _run_step(RunContext context, std::string message, std::string step_name,
                                           std::optional<std::set<std::string>> allowed_tools = std::nullopt);

// Shows the request's panel, reads the operator's lines until one holds a command word of the
// tool's table, and posts that decision with the whole trimmed line as operator input. The decision
// it gave on 200; "timeout" on 404 or 410 (the request is gone, normally past its time-out); any
// other status prints it with the body and reads again. A decision the API accepted from elsewhere
// meanwhile (before a line comes, or while the operator's own is refused as gone) is said and
// given instead; the line being read then goes to the next prompt.
ornil::rt::Awaitable<std::string> _prompt_and_send_decision(
    std::shared_ptr<ornil::rt::HttpClient> http_client, std::string host, std::uint16_t port,
    AnnouncedRequest announced);

// POSTs {"message", "thread_id"} to the run endpoint (no "thread_id" when empty) and gives the
// reply's JSON value. An error status raises HttpStatusError whose text names the status and the
// API's "error".
ornil::rt::Awaitable<ornil::rt::Value> _invoke_run_endpoint(
    std::shared_ptr<ornil::rt::HttpClient> http_client, std::string host, std::uint16_t port,
    std::string message, std::string thread_id = "");

// Drops every request waiting on the queue, unanswered (each times out on the agent's side).
void _drain_queue(PendingQueue& queue);

// Prints the report of the error that ended a step: the four-line key hint when its text names
// "api_key" in any case, else "\n❌ Error: <text>". Never raises.
void _handle_run_error(const std::exception_ptr& error);

}  // namespace ornil_agents::examples::hitl_demo
