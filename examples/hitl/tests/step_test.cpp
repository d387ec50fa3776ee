// One step of the demo: the run request, the approval requests it raises, the operator's
// decisions, what the model then sees and what the step prints; and the step runner's handling of
// answers the demo's own API never gives, against a stand-in API.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "examples/hitl/step_runner.hpp"
#include "examples/hitl/tests/demo_support.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/server.hpp"

namespace {

using namespace hitl_test;
using ornil_agents::schema::ApprovalRequest;
using Tools = std::optional<std::set<std::string>>;

// Model-supplied arguments are scripted as JSON text, since the agent receives a tool call's
// arguments as a string. The test that raises two validations uses this beside kValidateJane so
// that the calls differ in their candidate.
const char* kValidateSam = R"({"candidate_name": "Sam Lee", "role": "Senior Backend Engineer", "score": 68})";
const char* kOfferJane =
    R"({"candidate_email": "jane.doe@example.com", "subject": "Offer Confirmation \u2014 Senior Backend Engineer", "body": "Welcome!"})";

// Tests queue the model's replies and the operator's lines before calling step(), because run_demo
// returns when the step is over and leaves no later moment to supply them. A gated call takes two
// replies: the one that calls the tool and the one that answers after its result.
class ApprovalDemoStep : public DemoTest {
 protected:
  // Runs one step of the demo with `tools` allowed and gives its result.
  demo::StepResult step(const demo::DemoSettings& settings, std::string message, Tools tools,
                        std::string name = "Jane Doe: Step") {
    // Declared outside the coroutine because run_demo's body returns nothing: the lambda fills it
    // by reference, and it is read once run_demo has returned. The arguments are moved out inside,
    // so the body can run just once per call.
    demo::StepResult result;
    run_demo(settings, [&](Demo& parts) -> rt::Awaitable<void> {
      result = co_await demo::_run_step(parts.context, std::move(message), std::move(name), std::move(tools));
    });
    return result;
  }
  // Gives a reference into the demo's shared profile table, so a read after a step sees what the
  // tools wrote. Tests that expect no last_email_subject need that table to be free of an earlier
  // test's e-mail.
  static const rt::Value& jane() { return demo::CANDIDATE_PROFILES.at("jane.doe@example.com"); }
};

// A tool that needs no approval runs between the two model calls without a trace in the output: no
// panel, no read of the operator and no decision summary, even though no allowed set limits the
// step.
TEST_F(ApprovalDemoStep, AStepWithoutApprovalPrintsTheAnswerAlone) {
  model->push(ScriptedReply::tool_call("call_inbox", "check_candidate_inbox",
                                       R"({"candidate_email": "jane.doe@example.com"})"));
  model->push(ScriptedReply::text("Jane is excited.\nShe is free next week."));
  const demo::StepResult result =
      step(offline(), "Check Jane's inbox", std::nullopt, "Jane Doe: Inbox review");
  EXPECT_EQ(printed_lines(),
            (std::vector<std::string>{"", "—— Jane Doe: Inbox review ——",
                                      "🤖 AI response:", "Jane is excited.", "She is free next week."}));
  // The result keeps the answer as one string with its line break; splitting into lines happens in
  // the printed output alone.
  EXPECT_EQ(result.output, "Jane is excited.\nShe is free next week.");
  EXPECT_TRUE(result.decisions.empty());
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(operator_lines.reads(), 0);
}

TEST_F(ApprovalDemoStep, AnApprovedEmailIsSentWithTheOperatorsComment) {
  model->push(ScriptedReply::tool_call("call_offer", "send_candidate_email", kOfferJane));
  model->push(ScriptedReply::text("The offer went out."));
  // The uneven spaces show how a line is parsed: the ends are trimmed, the first word is the
  // command, and the gap after it is dropped. The comment keeps its inner spaces, so "looks  good"
  // is expected below with two.
  operator_lines.say("  send   looks  good ");
  const std::set<std::string> email{"send_candidate_email"};
  const demo::StepResult result = step(offline(), "Send the offer", email);
  // Stops the test here if no panel was printed, since the next line takes the first id.
  ASSERT_EQ(panel_ids().size(), 1u);
  const std::string id = panel_ids()[0];
  const std::vector<std::string> lines = printed_lines();
  // Six lines run from the submission to the decision summary. Comparing from the end leaves the
  // panel's own layout, printed before them, out of this test.
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "> Submitted 'approved' for request " + id +
                          " with comment: looks  good. Waiting for agent...",
                      "", "🤖 AI response:", "The offer went out.",
                      "📝 HITL decisions during this step:", "  - send_candidate_email: approved"}));
  // Decisions are keyed by tool name and hold the status that was submitted, not the word typed:
  // "send" becomes "approved".
  EXPECT_EQ(result.decisions, (rt::Map{{"send_candidate_email", "approved"}}));
  // The e-mail ran: the model read its result, and the profile holds it.
  EXPECT_EQ(tool_results_seen(),
            std::vector<std::string>{"Email sent to jane.doe@example.com with subject 'Offer "
                                     "Confirmation \u2014 Senior Backend Engineer'"});
  EXPECT_EQ(jane().get("last_email_subject"), rt::Value("Offer Confirmation \u2014 Senior Backend Engineer"));
  EXPECT_EQ(jane().get("last_email_body"), rt::Value("Welcome!"));
}

// Rejected, cancelled or answered too late: the tool never runs, the model reads the decision's
// message instead, and the profile stays as it was.
TEST_F(ApprovalDemoStep, ACallNotApprovedNeverRuns) {
  // `after` is the delay in seconds before the operator's line arrives, `decision` is what the
  // step records, and `model_reads` is a fragment of the message the model gets in place of a tool
  // result.
  struct Case {
    const char* name;
    const char* tool;
    const char* arguments;
    Tools allowed;
    std::string line;
    double after;
    std::string decision;
    std::string model_reads;
  };
  // Both the full word "cancel" and the short "c" give "skipped", while "r" on a validation gives
  // "rejected". The third case passes no allowed set, which means that every tool is asked about,
  // not that none is.
  const std::vector<Case> cases = {
      {"rejected", "validate_candidate", kValidateJane, std::set<std::string>{"validate_candidate"}, "r", 0,
       "rejected", "explicitly rejected by the human operator"},
      {"cancelled", "send_candidate_email", kOfferJane, std::set<std::string>{"send_candidate_email"},
       "cancel", 0, "skipped", "skipped by the human operator"},
      {"no allowed set: every request is asked", "send_candidate_email", kOfferJane, std::nullopt, "c", 0,
       "skipped", "skipped by the human operator"},
      {"too late", "send_candidate_email", kOfferJane, std::set<std::string>{"send_candidate_email"}, "send",
       0.6, "timeout", "timed out waiting for human approval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Output and recorded requests pile up over the passes. The second and third cases expect the
    // same line, "  - send_candidate_email: skipped", so without this the third could pass on the
    // second's output.
    printed.str("");
    model->clear_requests();
    model->push(ScriptedReply::tool_call("call_1", c.tool, c.arguments));
    model->push(ScriptedReply::text("Understood."));
    // A delay of 0 has the answer ready when the prompt comes; 0.6 keeps the prompt waiting well
    // past the 0.2 second time-out chosen below.
    operator_lines.say(c.line, c.after);
    // Short time-outs only where the test waits for one: a loaded machine must not make an answer late.
    const double timeout = c.after > 0 ? 0.2 : 30;
    const demo::StepResult result = step(offline(timeout, timeout), "Go on", c.allowed);
    EXPECT_EQ(result.decisions, (rt::Map{{c.tool, c.decision}}));
    EXPECT_TRUE(printed_line("  - " + std::string(c.tool) + ": " + c.decision));
    // One result exactly: the refused call still has to be answered to the model, and the next
    // line indexes that answer.
    ASSERT_EQ(tool_results_seen().size(), 1u);
    EXPECT_NE(tool_results_seen()[0].find(c.model_reads), std::string::npos) << tool_results_seen()[0];
    EXPECT_FALSE(jane().contains("last_email_subject"));
    // The request expires at 0.2 seconds and "send" arrives at 0.6, so the posted approval is
    // answered 404. The step then records "timeout" in place of the "approved" that the word would
    // otherwise give.
    if (c.decision == "timeout") {
      ASSERT_EQ(panel_ids().size(), 1u);
      EXPECT_TRUE(printed_line("> ⏱️  Request " + panel_ids()[0] +
                               " expired (status 404). Skipping this action."));
    }
  }
}

TEST_F(ApprovalDemoStep, WordsOutsideTheTableAreAskedAgainAndCapitalsAccepted) {
  model->push(ScriptedReply::tool_call("call_1", "validate_candidate", kValidateJane));
  model->push(ScriptedReply::text("Recorded."));
  // The empty line, the blank one and "yes" each cost one read and one reminder, and "A" is
  // accepted in spite of its case: four reads, three reminders. The reminder names a and r, the
  // commands for a validation.
  for (const char* line : {"", "   ", "yes", "A"}) operator_lines.say(line);
  const std::set<std::string> validation{"validate_candidate"};
  const demo::StepResult result = step(offline(), "Validate Jane", validation);
  EXPECT_EQ(operator_lines.reads(), 4);
  EXPECT_EQ(panel_ids().size(), 1u) << "asked again without a new panel";
  EXPECT_EQ(count_printed("> Please enter a or r."), 3u);
  EXPECT_TRUE(
      printed_line("> Submitted 'approved' for request " + panel_ids()[0] + ". Waiting for agent..."));
  EXPECT_EQ(result.decisions, (rt::Map{{"validate_candidate", "approved"}}));
}

// The step answers such a request itself with a skip. The run has to get some decision, or it
// would go on waiting for approval and the step with it.
TEST_F(ApprovalDemoStep, ARequestForAToolTheStepDoesNotExpectIsSkippedUnasked) {
  model->push(ScriptedReply::tool_call("call_1", "send_candidate_email", kOfferJane));
  model->push(ScriptedReply::text("Not sent."));
  const std::set<std::string> validation{"validate_candidate"};
  const demo::StepResult result = step(offline(), "Validate Jane", validation, "Jane Doe: Validation");
  EXPECT_TRUE(printed_line(
      "⚙️  Auto-skipping unexpected tool 'send_candidate_email' during Jane Doe: Validation."));
  EXPECT_TRUE(panel_ids().empty());
  EXPECT_EQ(operator_lines.reads(), 0);
  // An automatic skip is not recorded as a decision, and with no decisions the summary heading is
  // left out too.
  EXPECT_TRUE(result.decisions.empty());
  EXPECT_FALSE(printed_line("📝 HITL decisions during this step:"));
  ASSERT_EQ(tool_results_seen().size(), 1u);
  // The model reads the same message as after a typed "cancel", though nobody was asked.
  EXPECT_NE(tool_results_seen()[0].find("skipped by the human operator"), std::string::npos);
  EXPECT_FALSE(jane().contains("last_email_subject"));
}

TEST_F(ApprovalDemoStep, TwoRequestsOfOneToolAreAskedInTurnAndTheLaterDecisionKept) {
  // Both calls sit in one model reply, so a single run raises two requests before the model is
  // called again. That is why two replies are enough for two validations.
  ScriptedReply both;
  both.tool_calls = {{"call_jane", "validate_candidate", kValidateJane},
                     {"call_sam", "validate_candidate", kValidateSam}};
  model->push(both);
  model->push(ScriptedReply::text("One recorded, one rejected."));
  // Lines are used up in the order of asking: whichever request comes first gets "a" and the other
  // "r". The outcome therefore does not depend on which candidate is asked about first.
  operator_lines.say("a");
  operator_lines.say("r");
  const std::set<std::string> validation{"validate_candidate"};
  const demo::StepResult result = step(offline(), "Validate both", validation);
  EXPECT_EQ(panel_ids().size(), 2u);
  // The map has one entry per tool, so "rejected" replaces "approved" and the summary shows one
  // line for the two requests.
  EXPECT_EQ(result.decisions, (rt::Map{{"validate_candidate", "rejected"}}));
  EXPECT_EQ(count_printed("  - validate_candidate: rejected"), 1u);
  EXPECT_FALSE(printed_line("  - validate_candidate: approved"));
}

// A run posted from elsewhere raises a request for the same tool while the step's own waits: both
// are asked about, in turn, and the step records the decision of its own only. Its run stays open
// past the other's panel: its next call (an e-mail, skipped unasked) comes after it on the queue.
TEST_F(ApprovalDemoStep, ARequestOfARunFromElsewhereIsAskedButNotTheStepsDecision) {
  // Both runs draw on one queue of replies, handed out in the order the model is called, whichever
  // run calls it. The script below is therefore in time order across the two runs, and the waits
  // in the test exist to keep that order.
  model->push(ScriptedReply::tool_call("call_jane", "validate_candidate", kValidateJane));  // the step's
  model->push(ScriptedReply::tool_call("call_sam", "validate_candidate", kValidateSam));    // elsewhere
  model->push(ScriptedReply::tool_call("call_offer", "send_candidate_email", kOfferJane));  // the step's
  model->push(ScriptedReply::text("Sam's validation was rejected."));
  model->push(ScriptedReply::text("Jane is recorded; no e-mail went out."));
  operator_lines.say("a");  // the step's own request, asked first
  operator_lines.say("r");  // the other run's
  // If the first answer came at once, the step's run could call the model again before the other
  // run had started, and would take the reply meant for Sam.
  operator_lines.hold();    // until both requests wait
  demo::StepResult result;
  rt::HttpResponse other;
  const Tools validation = std::set<std::string>{"validate_candidate"};
  run_demo(offline(), [&](Demo& parts) -> rt::Awaitable<void> {
    // Started before the step because the step does not return until its request is decided. This
    // task begins by waiting for one pending request, which ensures that the step's run has
    // already taken the first reply.
    auto elsewhere = rt::spawn(rt::testing::owned([&]() -> rt::Awaitable<void> {
      co_await pending_requests(parts, 1);
      // The post is a task of its own because its answer comes when the run has ended, and that
      // run needs the operator. Awaiting it here, with the lines still held, would block both.
      auto run = rt::spawn(post_json(parts.context, "/agent/run", R"({"message": "Validate Sam"})"));
      co_await pending_requests(parts, 2);
      operator_lines.release();
      // The limit of 10 seconds turns a run that is never decided into a failure instead of a
      // hang.
      other = co_await rt::wait_for(run.wait(), 10);
    }));
    result = co_await demo::_run_step(parts.context, "Validate Jane", "Jane Doe: Validation", validation);
    // The task writes `other` and uses `parts` by reference, so it must finish before this body
    // returns.
    co_await elsewhere.wait();
  });
  EXPECT_EQ(panel_ids().size(), 2u);
  EXPECT_EQ(other.status, 200);
  // The other run's "rejected" comes later and for the same tool, so it would have replaced
  // "approved" had the step recorded it, as happens with two requests of one run.
  EXPECT_EQ(result.decisions, (rt::Map{{"validate_candidate", "approved"}}));
  EXPECT_TRUE(printed_line("  - validate_candidate: approved"));
  EXPECT_FALSE(printed_line("  - validate_candidate: rejected"));
}

TEST_F(ApprovalDemoStep, AFailedRunIsReportedAndTheNextStepRunsNormally) {
  // The model's 400 ends the run, and the demo's API reports that to the step as a 500 of its own;
  // the model's message survives inside the error text.
  model->push(ScriptedReply::error(400, "the model refuses"));
  model->push(ScriptedReply::text("Fine again."));
  demo::StepResult failed, next;
  run_demo(offline(), [&](Demo& parts) -> rt::Awaitable<void> {
    failed = co_await demo::_run_step(parts.context, "First", "Step 1", std::nullopt);
    next = co_await demo::_run_step(parts.context, "Second", "Step 2", std::nullopt);
  });
  EXPECT_TRUE(failed.failed);
  // A failed step leaves the other fields at their empty defaults, so callers have to look at
  // `failed` to tell it from a silent one.
  EXPECT_TRUE(failed.output.empty() && failed.decisions.empty());
  const std::vector<std::string> lines = printed_lines();
  // The first step prints an empty line, its heading, another empty line and the error, which puts
  // the error at index 3. It is checked in pieces because the port in the URL changes from run to
  // run.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].rfind("❌ Error: Server error '500 Internal Server Error' for url 'http://127.0.0.1:", 0),
            0u)
      << lines[3];
  EXPECT_NE(lines[3].find("/agent/run': Agent 'HITL Demo Agent': Graph execution failed: "),
            std::string::npos)
      << lines[3];
  EXPECT_NE(lines[3].find("the model refuses"), std::string::npos) << lines[3];
  EXPECT_FALSE(next.failed);
  EXPECT_EQ(next.output, "Fine again.");
}

// No operator line is queued, so the first read at the prompt meets the end of input. The step
// must then cancel the run it posted, which would otherwise keep waiting for its approval.
TEST_F(ApprovalDemoStep, TheEndOfInputEndsTheStepAndCancelsItsRun) {
  model->push(ScriptedReply::tool_call("call_1", "validate_candidate", kValidateJane));
  model->push(ScriptedReply::text("Next step."));
  demo::StepResult ended, next;
  run_demo(offline(), [&](Demo& parts) -> rt::Awaitable<void> {
    ended = co_await demo::_run_step(parts.context, "Validate", "Step 1", std::nullopt);
    // The cancelled run gave up its pending request.
    for (int i = 0; i < 500 && !parts.agent->hitl_manager()->list_pending_requests().empty(); ++i)
      co_await rt::sleep(0.01);
    // Cancelling takes effect some time after the step returns, so the loop above polls for up to
    // 500 × 0.01 = 5 seconds before this check.
    EXPECT_TRUE(parts.agent->hitl_manager()->list_pending_requests().empty());
    // The second reply is still queued, because the cancelled run did not return to the model;
    // this step receives it.
    next = co_await demo::_run_step(parts.context, "Next", "Step 2", std::nullopt);
  });
  EXPECT_TRUE(ended.failed);
  EXPECT_TRUE(printed_line("> "));  // the prompt, then the report's empty line
  EXPECT_TRUE(printed_line("❌ Error: EOF when reading a line"));
  EXPECT_EQ(next.output, "Next step.");
  // One request from each step. A third would mean that the cancelled validation had been carried
  // on.
  EXPECT_EQ(model->requests().size(), 2u) << "the validation never went back to the model";
}

TEST_F(ApprovalDemoStep, RequestsLeftOnTheQueueAreDroppedWhenAStepStarts) {
  model->push(ScriptedReply::text("Nothing gated."));
  run_demo(offline(), [&](Demo& parts) -> rt::Awaitable<void> {
    // No run stands behind this request. With no allowed set the step would ask about it, so a
    // leftover that was not dropped would show up as a panel and a read of the operator.
    parts.context.pending_queue->push(
        {std::make_shared<ApprovalRequest>("stale", "validate_candidate", "{}"), ""});
    co_await demo::_run_step(parts.context, "Hello", "Step", std::nullopt);
  });
  EXPECT_TRUE(panel_ids().empty());
  EXPECT_EQ(operator_lines.reads(), 0);
}

TEST_F(ApprovalDemoStep, ErrorReports) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> key_hint = {
      "", "❌ Error: OpenAI API key not found!",
      "Make sure OPENAI_API_KEY is set in your environment or .env file.",
      "The demo automatically loads from .env files, so create one with:",
      "  echo 'OPENAI_API_KEY=your-key-here' >> .env"};
  // The key hint depends on the text containing "api_key" in whatever case: "Bad Api_Key given"
  // gets it, while "no api key given", with a space, is reported as it stands. An empty message
  // still prints the error prefix.
  for (const Case& c : std::vector<Case>{{"missing OPENAI_API_KEY", key_hint},
                                         {"Bad Api_Key given", key_hint},
                                         {"no api key given", {"", "❌ Error: no api key given"}},
                                         {"", {"", "❌ Error: "}}}) {
    printed.str("");
    // The handler takes an exception pointer, so it can be called directly, with neither a run nor
    // a server.
    demo::_handle_run_error(std::make_exception_ptr(rt::RuntimeError(c.text)));
    EXPECT_EQ(printed_lines(), c.lines) << c.text;
  }
}

// The step runner against a stand-in for the demo's API, for answers the API itself never gives:
// a run result without "output" or that is no object, decisions answered 400, 410 or 500.
class ApprovalDemoStepAgainstAStandIn : public DemoTest {
 protected:
  // The handlers read and write this while a step runs, and the test inspects it afterwards.
  // `decisions` also serves as the counter that picks the next status.
  struct StandIn {
    std::string run_reply = R"({"output": "done"})";
    std::vector<int> decision_statuses;  // answered in turn, then 200
    std::vector<rt::Value> decisions;    // the bodies posted
  };

  // Runs `body` with a context that points at a server on the local host, in the same event loop.
  // Routes are added before the start, start() supplies the port for the context, and the server
  // is stopped once the body is done.
  void with_stand_in(std::function<rt::Awaitable<void>(demo::RunContext&)> body) {
    rt::run(rt::testing::owned([&]() -> rt::Awaitable<void> {
      auto executor = co_await boost::asio::this_coro::executor;
      rt::HttpServerOptions options;
      rt::HttpServer server(executor, options);
      server.route("POST", "/agent/run",
                   [this](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                     co_return rt::HttpResponse(200, "", rt::Headers(), stand_in.run_reply);
                   });
      server.route("POST", "/hitl/decision",
                   [this](const rt::HttpServerRequest& request) -> rt::Awaitable<rt::HttpResponse> {
                     // The body is stored before the status is chosen, so the size is the number
                     // of this post, counted from 1. With statuses {400}, the first post finds 1
                     // <= 1 and gets entry 0; the second finds 2 > 1 and gets 200.
                     stand_in.decisions.push_back(rt::parse_json(request.body));
                     int status = 200;
                     if (stand_in.decisions.size() <= stand_in.decision_statuses.size())
                       status = stand_in.decision_statuses[stand_in.decisions.size() - 1];
                     // The status is repeated in the body so that a test can see the answer's text
                     // in the printed failure, as in "(400): answer 400".
                     co_return rt::HttpResponse(status, "", rt::Headers(),
                                                "answer " + std::to_string(status));
                   });
      demo::RunContext context{demo_client(), "127.0.0.1", server.start(),
                               std::make_shared<demo::PendingQueue>()};
      co_await body(context);
      co_await server.stop();
    }));
  }

  StandIn stand_in;
};

// A missing "output" becomes the text "No output", in the print and in the result. An empty or
// null one leaves the output empty and prints a note on the heading's own line. None of these is a
// failure; a result that is not an object is.
TEST_F(ApprovalDemoStepAgainstAStandIn, RunResultsWithoutOutput) {
  struct Case {
    std::string reply;
    std::vector<std::string> lines;
    std::string output;
    bool failed;
  };
  for (const Case& c : std::vector<Case>{
           {"{}", {"", "—— S ——", "🤖 AI response:", "No output"}, "No output", false},
           {R"({"output": ""})", {"", "—— S ——", "🤖 AI response: (no message returned)"}, "", false},
           {R"({"output": null})", {"", "—— S ——", "🤖 AI response: (no message returned)"}, "", false},
           {R"(["done"])",
            {"", "—— S ——", "", "❌ Error: the run result is not a JSON object but list"},
            "",
            true},
       }) {
    printed.str("");
    stand_in.run_reply = c.reply;
    demo::StepResult result;
    with_stand_in([&](demo::RunContext& context) -> rt::Awaitable<void> {
      result = co_await demo::_run_step(context, "q", "S", std::nullopt);
    });
    EXPECT_EQ(printed_lines(), c.lines) << c.reply;
    EXPECT_EQ(result.output, c.output) << c.reply;
    EXPECT_EQ(result.failed, c.failed) << c.reply;
  }
}

// After 400 or 500 the request may still be open, so the operator is asked again and the second
// line is posted: two posts. 410 means that it is gone, so the step gives up after one post with
// "timeout", the same result as a 404.
TEST_F(ApprovalDemoStepAgainstAStandIn, DecisionAnswersOtherThanSuccess) {
  struct Case {
    const char* name;
    std::vector<int> statuses;
    std::string decision;
    std::size_t posts;
    std::vector<std::string> printed;  // lines that must appear
  };
  for (const Case& c : std::vector<Case>{
           {"400, then success", {400}, "approved", 2, {"> Failed to submit decision (400): answer 400"}},
           {"500, then success", {500}, "approved", 2, {"> Failed to submit decision (500): answer 500"}},
           {"410: gone",
            {410},
            "timeout",
            1,
            {"> ⏱️  Request r-1 expired (status 410). Skipping this action."}},
       }) {
    SCOPED_TRACE(c.name);
    printed.str("");
    // The recorded posts must go as well as the settings: a count left from the case before would
    // shift which status the first post gets.
    stand_in = StandIn();
    stand_in.decision_statuses = c.statuses;
    // A case that ends after one post, like the 410 one, leaves its second line unread, and a
    // following case would take it as its first answer.
    operator_lines.clear();
    operator_lines.say("  A   fine  by me ");
    operator_lines.say("a");
    std::string decision;
    with_stand_in([&](demo::RunContext& context) -> rt::Awaitable<void> {
      // The request is made by hand and passed straight to the prompt, so no run or queue is
      // involved and the id in the expected lines is fixed.
      demo::AnnouncedRequest announced{std::make_shared<ApprovalRequest>("r-1", "validate_candidate", "{}"),
                                       ""};
      decision = co_await demo::_prompt_and_send_decision(context.http_client, context.host, context.port,
                                                          announced);
    });
    EXPECT_EQ(decision, c.decision);
    ASSERT_EQ(stand_in.decisions.size(), c.posts);
    // The whole trimmed line goes as the operator's input, capitals and inner spaces kept.
    EXPECT_EQ(stand_in.decisions[0].as_map().keys(),
              (std::vector<std::string>{"request_id", "decision", "operator_input"}));
    // Only the first word, lowered in case, decides "approved". This is the first post; a retry
    // would carry the second line, "a", instead.
    EXPECT_EQ(stand_in.decisions[0],
              rt::Value::map(
                  {{"request_id", "r-1"}, {"decision", "approved"}, {"operator_input", "A   fine  by me"}}));
    EXPECT_EQ(panel_ids(), std::vector<std::string>{"r-1"})
        << "one panel, however often the line is asked for";
    for (const std::string& line : c.printed) EXPECT_TRUE(printed_line(line)) << line;
  }
}

}  // namespace
