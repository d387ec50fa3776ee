// The demo as a reader runs it: examples/run_offline hitl_demo from a scratch folder, answered
// through its standard input as the panels come, its standard output read through a pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/async/run.hpp"
#include "runtime/http/client.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using ornil::testing::ChildOptions;
using ornil::testing::ChildProcess;
using ornil::testing::TempDir;
using namespace std::chrono_literals;
namespace rt = ornil::rt;

const std::string RUN_OFFLINE = std::string(ORNIL_SOURCE_DIR) + "/examples/run_offline";
const std::string HITL_DEMO = std::string(ORNIL_BUILD_DIR) + "/examples/hitl/hitl_demo";
const std::string PANEL_END = "  (optional comment after command, e.g. 'send looks good')";

class ApprovalDemoSmoke : public ::testing::Test {
 protected:
  // The environment of a reader without keys or a chosen model, running this build.
  ChildOptions reader(std::vector<std::pair<std::string, std::optional<std::string>>> more = {}) {
    ChildOptions options;
    options.cwd = scratch.path().string();
    options.env = {{"ORNIL_BUILD_DIR", ORNIL_BUILD_DIR},
                   {"DEMO_MODEL", std::nullopt},
                   {"OPENAI_API_KEY", std::nullopt},
                   {"ORNIL_FAKES_LOG_DIR", std::nullopt}};
    for (auto& change : more) options.env.push_back(std::move(change));
    return options;
  }

  // Reads up to the end of the next approval panel; its tool (its request's id in panel_id).
  std::string next_panel(ChildProcess& demo) {
    std::string tool;
    for (;;) {
      const std::string line = read(demo);
      if (line.rfind("Tool       : ", 0) == 0) tool = line.substr(13);
      if (line.rfind("Request ID : ", 0) == 0) panel_id = line.substr(13);
      if (line == PANEL_END) {
        read(demo);  // the closing border
        return tool;
      }
    }
  }

  // Reads up to the line that begins with `prefix`; the rest of that line.
  std::string read_past(ChildProcess& demo, const std::string& prefix) {
    for (;;)
      if (const std::string line = read(demo); line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }

  std::string read(ChildProcess& demo) {
    std::string line = demo.read_line_within(30s);
    transcript.push_back(line);
    return line;
  }

  void read_to_the_end(ChildProcess& demo) {
    const std::string rest = demo.read_all();
    std::size_t start = 0;
    for (std::size_t end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1)
      transcript.push_back(rest.substr(start, end - start));
    if (start < rest.size()) transcript.push_back(rest.substr(start));
  }

  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const std::string& seen : transcript) n += seen == line;
    return n;
  }
  bool has_line_starting(const std::string& prefix) const {
    for (const std::string& seen : transcript)
      if (seen.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string shown() const {
    std::string all;
    for (const std::string& line : transcript) all += line + "\n";
    return all;
  }

  // Posts a decision to the demo's approval API, as another terminal would; the answer's status.
  static int post_decision(const std::string& port, const std::string& request_id,
                           const std::string& decision) {
    return rt::run(ornil::rt::testing::owned([&]() -> rt::Awaitable<int> {
      rt::HttpClient client;
      const std::string body =
          R"({"request_id": ")" + request_id + R"(", "decision": ")" + decision + R"("})";
      rt::HttpRequest post("POST", "http://127.0.0.1:" + port + "/hitl/decision",
                           rt::Headers{{"Content-Type", "application/json"}}, body);
      co_return (co_await client.request(std::move(post))).status;
    }));
  }

  TempDir scratch;
  std::vector<std::string> transcript;
  std::string panel_id;
};

TEST_F(ApprovalDemoSmoke, TwoCandidatesDecidedAtThePromptOneOfThemTooLate) {
  TempDir logs;
  ChildProcess demo(RUN_OFFLINE, {"hitl_demo", "--port", "0", "--validate-timeout", "1"},
                    reader({{"ORNIL_FAKES_LOG_DIR", logs.path().string()}}));
  EXPECT_EQ(next_panel(demo), "validate_candidate");  // Jane
  demo.write_line("a");
  EXPECT_EQ(next_panel(demo), "send_candidate_email");  // her offer
  demo.write_line("send looks good");
  EXPECT_EQ(next_panel(demo), "validate_candidate");  // Sam, answered after its time-out
  std::this_thread::sleep_for(1500ms);
  demo.write_line("a");
  EXPECT_EQ(next_panel(demo), "send_candidate_email");  // his pending-decision update
  demo.write_line("cancel");
  read_to_the_end(demo);
  EXPECT_EQ(demo.wait(), 0) << shown();

  EXPECT_TRUE(has_line_starting("🖥️  HITL API listening on http://127.0.0.1:")) << shown();
  EXPECT_FALSE(has_line_starting("🖥️  HITL API listening on http://127.0.0.1:0"))
      << "the bound port is shown";
  EXPECT_TRUE(has_line_starting("> Submitted 'approved' for request ")) << shown();
  bool commented = false;
  for (const std::string& line : transcript)
    commented =
        commented || line.find(" with comment: looks good. Waiting for agent...") != std::string::npos;
  EXPECT_TRUE(commented) << shown();
  EXPECT_TRUE(count("      \"subject\": \"Offer Confirmation — Senior Backend Engineer\",") == 1) << shown();
  EXPECT_TRUE(has_line_starting("> ⏱️  Request ")) << shown();
  EXPECT_EQ(count("⏱️ Validation timed out — treating as skipped; the decision remains pending."), 1u)
      << shown();
  EXPECT_EQ(count("      \"subject\": \"Interview Update — Senior Backend Engineer\","), 1u) << shown();
  EXPECT_EQ(count("  - send_candidate_email: skipped"), 1u) << shown();
  const std::vector<std::string> last(transcript.end() - 6, transcript.end());
  EXPECT_EQ(
      last,
      (std::vector<std::string>{
          "", "📋 What happened:", "  - You approved Jane Doe's hiring decision; an email update was sent.",
          "  - You left Sam Lee's hiring decision pending (timed out); no email update was sent yet.", "",
          "🎉 Workflow completed successfully!"}))
      << shown();
  EXPECT_TRUE(std::filesystem::exists(logs.path() / "fake_model_server.log"))
      << "the stand-in's output is kept";
}

// Jane's validation and Sam's e-mail decided through the API while their panels wait for a line:
// each panel says so and the workflow goes on; the demo ends with a read of the terminal waiting.
TEST_F(ApprovalDemoSmoke, DecisionsPostedThroughTheApiWhileThePanelsWait) {
  ChildProcess demo(RUN_OFFLINE, {"hitl_demo", "--port", "0"}, reader());
  const std::string port = read_past(demo, "🖥️  HITL API listening on http://127.0.0.1:");
  EXPECT_EQ(next_panel(demo), "validate_candidate");  // Jane
  EXPECT_EQ(post_decision(port, panel_id, "approved"), 200);
  EXPECT_EQ(read(demo),
            "> ℹ️  Request " + panel_id + " was decided elsewhere: 'approved'. Waiting for agent...")
      << shown();
  EXPECT_EQ(next_panel(demo), "send_candidate_email");  // her offer, since her validation ran
  demo.write_line("send");
  EXPECT_EQ(next_panel(demo), "validate_candidate");  // Sam
  demo.write_line("a");
  EXPECT_EQ(next_panel(demo), "send_candidate_email");  // his offer
  EXPECT_EQ(post_decision(port, panel_id, "skipped"), 200);
  read_past(demo, "🎉 Workflow completed successfully!");
  EXPECT_EQ(demo.read_line_within(10s), "") << "the output ends: the demo does not wait for a line";
  EXPECT_EQ(demo.wait(), 0) << shown();
  EXPECT_EQ(count("      \"subject\": \"Offer Confirmation — Senior Backend Engineer\","), 2u) << shown();
  EXPECT_EQ(count("  - You approved Jane Doe's hiring decision; an email update was sent."), 1u) << shown();
  EXPECT_EQ(count("  - You approved Sam Lee's hiring decision; no email update was sent yet."), 1u)
      << shown();
}

TEST_F(ApprovalDemoSmoke, InputClosedAtTheFirstPanel) {
  ChildProcess demo(RUN_OFFLINE, {"hitl_demo", "--port", "0"}, reader());
  EXPECT_EQ(next_panel(demo), "validate_candidate");
  demo.close_input();
  read_to_the_end(demo);
  EXPECT_EQ(demo.wait(), 1) << shown();
  EXPECT_EQ(count("❌ Error: EOF when reading a line"), 4u) << shown();
  const std::vector<std::string> last(transcript.end() - 6, transcript.end());
  EXPECT_EQ(last, (std::vector<std::string>{
                      "", "📋 What happened:",
                      "  - You left Jane Doe's hiring decision pending; no email update was sent yet.",
                      "  - You left Sam Lee's hiring decision pending; no email update was sent yet.", "",
                      "⚠️  Workflow finished with 4 failed step(s)."}))
      << shown();
}

TEST_F(ApprovalDemoSmoke, HelpAndAModelWithoutItsKey) {
  ChildOptions options = reader();
  options.capture_stderr = true;
  ChildProcess help(HITL_DEMO, {"--help"}, options);
  const std::string text = help.read_all();
  EXPECT_EQ(help.wait(), 0);
  for (const char* option : {"--model-url", "--model", "--port", "--validate-timeout", "--email-timeout"})
    EXPECT_NE(text.find(option), std::string::npos) << option;

  // Through the runner with DEMO_MODEL set no stand-in starts and the demo takes that model: without
  // its key, one line naming the variable, before anything else.
  ChildProcess real(RUN_OFFLINE, {"hitl_demo"}, [&] {
    ChildOptions with_model = reader({{"DEMO_MODEL", "openai/gpt-4.1"}});
    with_model.capture_stderr = true;
    return with_model;
  }());
  EXPECT_EQ(real.read_all(), "");
  EXPECT_EQ(real.read_all_stderr(), "hitl_demo: no key for model 'openai/gpt-4.1': set OPENAI_API_KEY\n");
  EXPECT_EQ(real.wait(), 2);

  ChildProcess bad(HITL_DEMO, {"--validate-timeout", "0"}, options);
  EXPECT_EQ(bad.read_all(), "");
  EXPECT_EQ(bad.wait(), 2);
}

}  // namespace
