/*
 * Plays the operator's side of a step as an HTTP client of the approval API. _run_step races the
 * posted run against the next announcement, hands each announced request to the prompt or skips
 * it, then waits again until the run ends. Announcements arrive through the pending queue, while a
 * decision made elsewhere arrives through the object each announcement shares with the server.
 * Errors from the helpers are thrown up to _run_step, which cleans up its two tasks before it
 * reports them.
 */
#include "examples/hitl/step_runner.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "examples/hitl/console.hpp"
#include "examples/hitl/terminal.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/task.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_agents::examples::hitl_demo {

namespace rt = ornil::rt;
using agent::hitl::ApprovalRequestPtr;

namespace {

std::string endpoint(const std::string& host, std::uint16_t port, std::string_view path) {
  return rt::http_origin(host, port) + std::string(path);
}

rt::HttpRequest json_post(std::string url, const rt::Value& body) {
  return rt::HttpRequest("POST", std::move(url), rt::Headers{{"Content-Type", "application/json"}},
                         rt::dump_json(body, rt::JsonDumpOptions::wire()));
}

rt::Value run_body(std::string message, std::string thread_id) {
  rt::Map body{{"message", std::move(message)}};
  if (!thread_id.empty()) body.set("thread_id", std::move(thread_id));
  return rt::Value(std::move(body));
}

rt::Value decision_body(const std::string& request_id, const std::string& decision,
                        const std::string& operator_input) {
  rt::Map body;
  body.set("request_id", request_id);
  body.set("decision", decision);
  body.set("operator_input", operator_input);
  return rt::Value(std::move(body));
}

// Takes the queue by value so that the spawned task keeps it alive while it waits.
rt::Awaitable<std::optional<AnnouncedRequest>> next_request(std::shared_ptr<PendingQueue> queue) {
  co_return co_await queue->receive();
}

void print_decided_elsewhere(const std::string& request_id, const AcceptedDecision& decided) {
  print_line("ℹ️  Request " + rt::terminal_line(request_id) + " was decided elsewhere: '" +
             decided.decision + "'. Waiting for agent...\n");
}

// What the API's error reply says went wrong: its "error", else the body as it came.
std::string api_error(const std::string& body) {
  try {
    const rt::Value reply = rt::parse_json(body);
    // For {"error": "no such id"} this gives: no such id. A body that is plain text or HTML fails
    // to parse, and the caller then shows it whole.
    if (reply.get("error").is_text()) return reply.get("error").as_text();
  } catch (const rt::ValueError&) {
  }
  return body;
}

// The answer of a run result; "No output" when it has none, empty for a null one.
std::string output_of(const rt::Value& result) {
  // Ends the step as a failed one, since _run_step catches it like an error of the run itself.
  if (!result.is_map()) throw rt::TypeError("the run result is not a JSON object but " + result.type_name());
  const rt::Value* output = result.find("output");
  if (!output) return "No output";
  if (output->is_null()) return "";
  return output->str();
}

void print_outcome(const std::string& output, const rt::Map& decisions) {
  // A null answer arrives here as empty text and prints the placeholder, while a result without
  // "output" arrives as "No output" and is printed like an answer.
  if (!output.empty()) {
    print_line("🤖 AI response:");
    print_line(output);
  } else {
    print_line("🤖 AI response: (no message returned)");
  }
  if (decisions.empty()) return;
  print_line("📝 HITL decisions during this step:");
  for (const auto& [tool, decision] : decisions) print_line("  - " + tool + ": " + decision.str());
}

}  // namespace

// Runs as a spawned task, so its texts are taken by value: references to the caller's arguments
// could end before the reply comes.
rt::Awaitable<rt::Value> _invoke_run_endpoint(std::shared_ptr<rt::HttpClient> http_client, std::string host,
                                              std::uint16_t port, std::string message,
                                              std::string thread_id) {
  // Kept apart from the request, which is moved away when sent, because the error below names the
  // address again.
  std::string url = endpoint(host, port, "/agent/run");
  rt::HttpRequest request = json_post(url, run_body(std::move(message), std::move(thread_id)));
  rt::HttpResponse response = co_await http_client->request(std::move(request));
  if (response.status >= 400)
    throw rt::HttpStatusError(response.status, std::string(rt::reason_phrase(response.status)), response.body,
                              std::move(url), api_error(response.body));
  co_return rt::parse_json(response.body);
}

void _drain_queue(PendingQueue& queue) {
  // try_receive does not wait: it gives nothing once the queue is empty, which ends the loop.
  while (queue.try_receive()) {
  }
}

void _handle_run_error(const std::exception_ptr& error) {
  const std::string text = rt::error_text(error);
  // Lowercasing first lets "OPENAI_API_KEY is missing" match as well as "api_key"; "API key" with
  // a space does not match and is printed as it is.
  if (rt::unicode::to_lower(text).find("api_key") != std::string::npos) {
    print_line("\n❌ Error: OpenAI API key not found!");
    print_line("Make sure OPENAI_API_KEY is set in your environment or .env file.");
    print_line("The demo automatically loads from .env files, so create one with:");
    print_line("  echo 'OPENAI_API_KEY=your-key-here' >> .env");
    return;
  }
  print_line("\n❌ Error: " + text);
}

rt::Awaitable<std::string> _prompt_and_send_decision(std::shared_ptr<rt::HttpClient> http_client,
                                                     std::string host, std::uint16_t port,
                                                     AnnouncedRequest announced) {
  const ApprovalRequestPtr request = announced.request;
  const std::shared_ptr<AcceptedDecision> decided = announced.decided;
  _print_pending_request(*request);
  const DecisionTable table = _decision_mapping(request->tool_name);
  const std::string url = endpoint(host, port, "/hitl/decision");
  std::string decision;
  std::string comment;
  for (;;) {
    // Waits for a line or for the decision event, whichever comes first; no line means the request
    // was decided elsewhere and the decision text is ready to read.
    const std::optional<std::string> line = co_await read_operator_line("> ", decided->accepted);
    if (!line) {
      print_decided_elsewhere(request->request_id, *decided);
      co_return decided->decision;
    }
    const std::string trimmed(rt::unicode::strip(*line));
    // Blank input is turned away here also because the split below must yield at least one word
    // for front() to be valid.
    if (trimmed.empty()) {
      print_line(table.invalid_message);
      continue;
    }
    const std::string word = rt::unicode::split(trimmed).front();
    // Only the first word chooses the decision, in any case. For the email tool "SEND looks good"
    // looks up "send", gives "approved" and leaves "looks good" as the comment.
    const auto found = table.decisions.find(rt::unicode::to_lower(word));
    if (found == table.decisions.end()) {
      print_line(table.invalid_message);
      continue;
    }
    decision = found->second;
    // Cuts by the length of the word as typed, not as lowercased, since lowercasing can change the
    // number of bytes.
    comment = rt::unicode::lstrip(std::string_view(trimmed).substr(word.size()));
    rt::HttpRequest post = json_post(url, decision_body(request->request_id, decision, trimmed));
    const rt::HttpResponse response = co_await http_client->request(std::move(post));
    if (response.status == 200) break;
    // Has to be checked before the status: a request decided elsewhere also answers 404 and would
    // otherwise be reported as expired.
    if (decided->accepted.is_set()) {  // gone because it was decided elsewhere just before
      print_decided_elsewhere(request->request_id, *decided);
      co_return decided->decision;
    }
    if (response.status == 404 || response.status == 410) {
      print_line("⏱️  Request " + rt::terminal_line(request->request_id) + " expired (status " +
                 std::to_string(response.status) + "). Skipping this action.");
      co_return "timeout";
    }
    print_line("Failed to submit decision (" + std::to_string(response.status) + "): " + response.body);
  }
  print_line("Submitted '" + decision + "' for request " + rt::terminal_line(request->request_id) +
             (comment.empty() ? "" : " with comment: " + comment) + ". Waiting for agent...\n");
  co_return decision;
}

rt::Awaitable<StepResult> _run_step(RunContext context, std::string message, std::string step_name,
                                    std::optional<std::set<std::string>> allowed_tools) {
  print_line("\n—— " + step_name + " ——");
  // Done before the run is posted, so that requests left by an earlier step are not asked about in
  // this one and none of the new run's are lost.
  _drain_queue(*context.pending_queue);
  // The run's own thread tells its requests from those of runs posted from elsewhere.
  const std::string thread_id = rt::Uuid::random4().str();
  rt::Task<rt::Value> run_task = rt::spawn(
      _invoke_run_endpoint(context.http_client, context.host, context.port, std::move(message), thread_id));
  rt::Task<std::optional<AnnouncedRequest>> queue_task = rt::spawn(next_request(context.pending_queue));
  rt::Map decisions;
  // The error is carried out of the handler because the cleanup has to co_await, which C++ forbids
  // inside a catch block.
  std::exception_ptr failure;
  try {
    for (;;) {
      co_await rt::wait_first(run_task, queue_task);
      if (run_task.done()) {  // first: the run wins when both have ended
        // result() throws the run's own error here, so a failed run goes to the handler below with
        // the queue task still to be cancelled.
        const std::string output = output_of(run_task.result());
        co_await rt::cancel_and_wait(queue_task);  // a request it had taken goes unanswered
        print_outcome(output, decisions);
        StepResult result;
        result.output = output;
        result.decisions = std::move(decisions);
        co_return result;
      }
      const AnnouncedRequest announced = *queue_task.result();
      const ApprovalRequestPtr& request = announced.request;
      // No set and an empty set differ: without a set each request is asked about, with an empty
      // one each is skipped.
      if (allowed_tools && !allowed_tools->contains(request->tool_name)) {
        print_line("⚙️  Auto-skipping unexpected tool '" + rt::terminal_line(request->tool_name) +
                   "' during " + step_name + ".");
        rt::HttpRequest skip =
            json_post(endpoint(context.host, context.port, "/hitl/decision"),
                      decision_body(request->request_id, "skipped", "AUTO_SKIP_UNEXPECTED_TOOL"));
        // Only the answer's status is ignored; a request that cannot be sent throws and ends the
        // step.
        co_await context.http_client->request(std::move(skip));  // whatever the answer, 404 included
      } else {
        const std::string decision =
            co_await _prompt_and_send_decision(context.http_client, context.host, context.port, announced);
        // Keyed by tool, so a second request for the same tool replaces the first decision.
        // Skipped requests leave no entry.
        if (announced.thread_id == thread_id) decisions.set(request->tool_name, decision);
      }
      // Spawned only after the current request is dealt with, so later ones stay in the queue, in
      // order, while the operator is answering.
      queue_task = rt::spawn(next_request(context.pending_queue));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // In a cancelled coroutine Asio makes the next awaited operation throw while this flag is on,
  // which would leave the two tasks running. The flag is saved, turned off for the cleanup and
  // then restored.
  const bool checks = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);  // a cancelled step cleans up too
  co_await rt::cancel_and_wait(run_task, queue_task);
  co_await boost::asio::this_coro::throw_if_cancelled(checks);
  try {
    // Thrown again only to make it the current exception, which is what the call in the handler
    // examines.
    std::rethrow_exception(failure);
  } catch (...) {
    failure = rt::current_ordinary_error();  // cancellation goes on out of the step
  }
  _handle_run_error(failure);
  StepResult failed;
  failed.failed = true;
  co_return failed;
}

}  // namespace ornil_agents::examples::hitl_demo
