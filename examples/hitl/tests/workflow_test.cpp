// The whole workflow on the demo's own model script: both candidates, three steps each, the
// validation's outcome choosing the e-mail, the summary and the closing line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "examples/hitl/tests/demo_support.hpp"
#include "examples/hitl/workflow.hpp"
#include "runtime/http/server.hpp"
#include "tests/fakes/fake_model_script.hpp"

namespace {

using namespace hitl_test;

const std::string RULE(50, '=');

class ApprovalDemoWorkflow : public DemoTest {
 protected:
  ApprovalDemoWorkflow() { model->set_script(ornil::fakes::Script::from_file(HITL_MODEL_SCRIPT)); }

  int workflow(const demo::DemoSettings& settings) {
    int failed = -1;
    run_demo(settings, [&](Demo& parts) -> rt::Awaitable<void> {
      failed = co_await demo::_run_workflow(parts.context);
    });
    return failed;
  }

  // Whether the model was sent a tool result holding `text`.
  bool model_read(const std::string& text) const {
    for (const std::string& result : tool_results_seen())
      if (result.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> last_lines(std::size_t n) const {
    const std::vector<std::string> lines = printed_lines();
    return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())),
                                    lines.end());
  }
};

TEST_F(ApprovalDemoWorkflow, AnOperatorWhoApprovesEverything) {
  for (const char* line : {"a", "send great news", "approve", "s"}) operator_lines.say(line);
  EXPECT_EQ(workflow(offline()), 0);
  const std::vector<std::string> lines = printed_lines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            (std::vector<std::string>{
                "🤖 Workflow starting.", "   Step 1 (candidate inbox) runs automatically without approval.",
                "   Steps 2 and 3 will prompt you for HITL decisions; use the keys listed in the command "
                "panel (e.g., "
                "a/r or send/cancel).",
                "", RULE, "Processing candidate: Jane Doe (jane.doe@example.com) — Senior Backend Engineer",
                RULE, "ATS recommendation: approved (score: 87)", ""}));
  EXPECT_TRUE(printed_line("—— Jane Doe: Inbox review (no approval) ——"));
  EXPECT_TRUE(printed_line("—— Sam Lee: Validation (approval required) ——"));
  EXPECT_TRUE(printed_line("—— Sam Lee: Candidate email (approval required) ——"));
  EXPECT_TRUE(printed_line("ATS recommendation: rejected (score: 68)"));
  EXPECT_EQ(count_printed("✅ Candidate validation approved — proceeding to send offer confirmation."), 2u);
  // Each step's tool ran, the e-mails were offers, and the answers came after the tools' results.
  EXPECT_TRUE(model_read("I'm excited about the opportunity"));
  EXPECT_TRUE(model_read("Candidate Sam Lee evaluated for Senior Backend Engineer"));
  EXPECT_TRUE(model_read("Email sent to jane.doe@example.com with subject 'Offer Confirmation"));
  EXPECT_TRUE(model_read("Email sent to sam.lee@example.com with subject 'Offer Confirmation"));
  EXPECT_TRUE(printed_line("The offer confirmation went out to the candidate."));
  EXPECT_EQ(
      last_lines(6),
      (std::vector<std::string>{
          "", "📋 What happened:", "  - You approved Jane Doe's hiring decision; an email update was sent.",
          "  - You approved Sam Lee's hiring decision; an email update was sent.", "",
          "🎉 Workflow completed successfully!"}));
}

// Jane's validation approved through the API from elsewhere while its panel waits for a line: the
// panel says so, the step records it, the offer goes out and the summary tells what ran. The line
// the operator was typing meanwhile goes to the next panel, her e-mail's.
TEST_F(ApprovalDemoWorkflow, AValidationDecidedElsewhereIsTheOneThatCounts) {
  for (const char* line : {"send", "a", "send"}) operator_lines.say(line);
  operator_lines.hold();
  const std::string said = "was decided elsewhere: 'approved'. Waiting for agent...";
  int failed = -1;
  run_demo(offline(), [&](Demo& parts) -> rt::Awaitable<void> {
    auto elsewhere = rt::spawn(rt::testing::owned([&]() -> rt::Awaitable<void> {
      const auto request = co_await pending_requests(parts, 1);
      EXPECT_EQ(request->tool_name, "validate_candidate");
      const rt::HttpResponse posted =
          co_await post_json(parts.context, "/hitl/decision", decision_json(request->request_id, "approved"));
      EXPECT_EQ(posted.status, 200);
      // Released once the panel has said it, or after 5 s when it never does.
      for (int i = 0; i < 500 && printed.str().find(said) == std::string::npos; ++i) co_await rt::sleep(0.01);
      operator_lines.release();
    }));
    failed = co_await demo::_run_workflow(parts.context);
    co_await elsewhere.wait();
  });
  EXPECT_EQ(failed, 0);
  ASSERT_FALSE(panel_ids().empty());
  EXPECT_TRUE(printed_line("> ℹ️  Request " + panel_ids()[0] + " " + said));
  EXPECT_EQ(count_printed("  - validate_candidate: approved"), 2u);
  EXPECT_TRUE(printed_line("✅ Candidate validation approved — proceeding to send offer confirmation."));
  EXPECT_TRUE(model_read("Email sent to jane.doe@example.com with subject 'Offer Confirmation"));
  EXPECT_EQ(last_lines(4), (std::vector<std::string>{
                               "  - You approved Jane Doe's hiring decision; an email update was sent.",
                               "  - You approved Sam Lee's hiring decision; an email update was sent.", "",
                               "🎉 Workflow completed successfully!"}));
}

// Decisions that come after their time-outs (0.2 s here; every one of them late, so that a loaded
// machine cannot make an early one late too).
TEST_F(ApprovalDemoWorkflow, TimedOutValidationsAskForPendingUpdates) {
  operator_lines.say("a", 0.6);  // Jane's validation
  operator_lines.say("send");    // her pending-decision update
  operator_lines.say("a", 0.6);  // Sam's validation
  operator_lines.say("cancel");  // his update
  EXPECT_EQ(workflow(offline(0.2)), 0);
  EXPECT_EQ(
      count_printed("⏱️ Validation timed out — treating as skipped; the decision remains pending."),
      2u);
  EXPECT_FALSE(printed_line(
      "⚠️ Validation skipped — notification will indicate the decision is still pending."));
  EXPECT_EQ(count_printed("  - validate_candidate: timeout"), 2u);
  EXPECT_TRUE(model_read("timed out waiting for human approval"));
  EXPECT_TRUE(model_read("Email sent to jane.doe@example.com with subject 'Interview Update"));
  EXPECT_FALSE(
      printed_line("⏱️ Email send timed out — treating as skipped; no notification was sent."));
  EXPECT_EQ(last_lines(4),
            (std::vector<std::string>{
                "  - You left Jane Doe's hiring decision pending (timed out); an email update was sent.",
                "  - You left Sam Lee's hiring decision pending (timed out); no email update was sent yet.",
                "", "🎉 Workflow completed successfully!"}));
  EXPECT_FALSE(demo::CANDIDATE_PROFILES.at("sam.lee@example.com").contains("last_email_subject"));
}

TEST_F(ApprovalDemoWorkflow, ARejectionAsksForAPoliteRejection) {
  for (const char* line : {"a", "cancel", "r", "send"}) operator_lines.say(line);
  EXPECT_EQ(workflow(offline()), 0);
  EXPECT_TRUE(printed_line("❌ Validation rejected — the candidate will be notified of the decision."));
  EXPECT_TRUE(model_read("explicitly rejected by the human operator"));
  EXPECT_TRUE(printed_line("      \"subject\": \"Application Update — Senior Backend Engineer\","));
  EXPECT_TRUE(model_read("Email sent to sam.lee@example.com with subject 'Application Update"));
  EXPECT_TRUE(printed_line("The polite rejection went out to the candidate."));
  EXPECT_EQ(last_lines(4), (std::vector<std::string>{
                               "  - You approved Jane Doe's hiring decision; no email update was sent yet.",
                               "  - You rejected Sam Lee's hiring decision; an email update was sent.", "",
                               "🎉 Workflow completed successfully!"}));
  EXPECT_FALSE(demo::CANDIDATE_PROFILES.at("jane.doe@example.com").contains("last_email_subject"));
}

TEST_F(ApprovalDemoWorkflow, TimedOutEmails) {
  operator_lines.say("a");
  operator_lines.say("send", 0.6);
  operator_lines.say("r");
  operator_lines.say("send", 0.6);
  EXPECT_EQ(workflow(offline(30, 0.2)), 0);
  EXPECT_EQ(count_printed("⏱️ Email send timed out — treating as skipped; no notification was sent."),
            2u);
  EXPECT_EQ(
      last_lines(4),
      (std::vector<std::string>{
          "  - You approved Jane Doe's hiring decision; no email update was sent (skipped due to timeout).",
          "  - You rejected Sam Lee's hiring decision; no email update was sent (skipped due to timeout).",
          "", "🎉 Workflow completed successfully!"}));
  EXPECT_FALSE(demo::CANDIDATE_PROFILES.at("jane.doe@example.com").contains("last_email_subject"));
}

// The operator's input ends at once: every gated step ends with its report, the validations count
// as left pending, the e-mails ask for pending-decision updates, and the last line says so.
TEST_F(ApprovalDemoWorkflow, FailedStepsAreCountedNotCelebrated) {
  EXPECT_EQ(workflow(offline()), 4);
  EXPECT_EQ(count_printed("❌ Error: EOF when reading a line"), 4u);
  EXPECT_EQ(count_printed(
                "⚠️ Validation skipped — notification will indicate the decision is still pending."),
            2u);
  EXPECT_TRUE(
      printed_line("Jane Doe thanked the team, is excited about the opportunity and is available for a "
                   "call next week."));
  EXPECT_EQ(last_lines(6),
            (std::vector<std::string>{
                "", "📋 What happened:",
                "  - You left Jane Doe's hiring decision pending; no email update was sent yet.",
                "  - You left Sam Lee's hiring decision pending; no email update was sent yet.", "",
                "⚠️  Workflow finished with 4 failed step(s)."}));
  EXPECT_FALSE(printed_line("🎉 Workflow completed successfully!"));
}

// The demo's run as the program starts it: a taken port ends it with one line and status 2.
TEST_F(ApprovalDemoWorkflow, ATakenPortEndsTheDemoBeforeTheWorkflow) {
  int status = -1;
  testing::internal::CaptureStderr();
  rt::run(rt::testing::owned([&]() -> rt::Awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    rt::HttpServerOptions options;
    rt::HttpServer taken(executor, options);
    demo::DemoSettings settings = offline();
    settings.port = taken.start();
    status = co_await demo::main(std::move(settings));
    co_await taken.stop();
  }));
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(error.rfind("hitl_demo: cannot serve the approval API: ", 0), 0u) << error;
  EXPECT_NE(error.find("127.0.0.1:"), std::string::npos) << error;
  EXPECT_EQ(
      printed_lines().back(),
      "Commands are shown for each step (e.g., a/r or send/cancel). You can append optional comments like "
      "'send looks good'.");
  EXPECT_TRUE(model->requests().empty());
}

}  // namespace
