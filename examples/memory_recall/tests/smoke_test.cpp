// The demo as a reader runs it: examples/run_offline demo_memory_recall from a scratch folder (the
// scripted model server and the seeded memory stand-in started for it), and the program itself
// where its environment check stops it, where its model refuses every request, where its memory
// service fails every recall and where nothing answers it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "examples/memory_recall/tests/demo_support.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using ornil_agents::examples::memory_recall::testing::count;
using ornil_agents::examples::memory_recall::testing::lines_of;

using ornil::testing::ChildOptions;
using ornil::testing::ChildProcess;
using ornil::testing::TempDir;

const std::string RUN_OFFLINE = std::string(ORNIL_SOURCE_DIR) + "/examples/run_offline";
const std::string DEMO = std::string(ORNIL_BUILD_DIR) + "/examples/memory_recall/demo_memory_recall";
const std::string EVENTS_FILE = "memory_recall_tool_events.jsonl";

const std::vector<std::string> BANNER_END{
    "User ID: demo@quorin",
    "Expected data range: September 17-24, 2025",
    "Running tests... (this may take a few moments)",
};

class RecallDemoSmoke : public ::testing::Test {
 protected:
  // The environment of a reader with no keys and no chosen model, running this build.
  ChildOptions reader(std::vector<std::pair<std::string, std::optional<std::string>>> more = {}) {
    ChildOptions options;
    options.cwd = scratch.path().string();
    options.env = {{"ORNIL_BUILD_DIR", ORNIL_BUILD_DIR}, {"DEMO_MODEL", std::nullopt},
                   {"OPENAI_API_KEY", std::nullopt},     {"MEM0_API_KEY", std::nullopt},
                   {"MEM0_BASE_URL", std::nullopt},      {"ORNIL_FAKES_LOG_DIR", std::nullopt}};
    for (auto& change : more) options.env.push_back(std::move(change));
    return options;
  }

  std::string events() const {
    std::ifstream in(scratch.path() / EVENTS_FILE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir scratch;
};

TEST_F(RecallDemoSmoke, OfflineTheSixScenariosAreReportedWithTheSeededMemory) {
  ChildProcess demo(RUN_OFFLINE, {"demo_memory_recall"}, reader());
  const std::string out = demo.read_all();
  ASSERT_EQ(demo.wait(), 0) << out;
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[0], "🧠 Starting Memory Recall Testing with demo@quorin data...");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5), BANNER_END);
  EXPECT_EQ(count(out, "✅ Status: SUCCESS"), 6u) << out;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"Success Rate: 100.0%", "",
                                      "🎉 All memory recall scenarios completed successfully!",
                                      std::string(80, '=')}))
      << out;
  // Scenario 1 shows the memory its run fetched: the query, then the recalled block.
  const size_t first = out.find("📋 SCENARIO 1: Semantic Search Without Time Period\n");
  const size_t second = out.find("📋 SCENARIO 2: ");
  ASSERT_NE(first, std::string::npos) << out;
  const std::string block = out.substr(first, second - first);
  EXPECT_NE(block.find("\nMemory: What is my name and birthday? How old am I now?\n\n<RELEVANT_MEMORY>\n- "
                       "[2025-09-17] My name is Nadia Rahman and my birthday is 14 March 1994\n"),
            std::string::npos)
      << block;
  EXPECT_NE(block.find("\nJudge: verdict=grounded, score=0.9\n"), std::string::npos) << block;

  // The events file lands in the working directory: two lines per scenario.
  const std::vector<std::string> event_lines = lines_of(events());
  ASSERT_EQ(event_lines.size(), 12u);
  EXPECT_EQ(
      event_lines[1],
      R"({"type": "stream_start", "query": "What is my name and birthday? How old am I now?", "scenario": "Semantic Search Without Time Period"})");
}

TEST_F(RecallDemoSmoke, AnEventsPathThatIsAFolderIsWarnedOfSixTimesAndTheReportStillComes) {
  std::filesystem::create_directory(scratch.path() / EVENTS_FILE);
  ChildProcess demo(RUN_OFFLINE, {"demo_memory_recall"}, reader());
  const std::string out = demo.read_all();
  EXPECT_EQ(demo.wait(), 0) << out;
  EXPECT_EQ(count(out, "  ⚠️ Could not write stream_start to memory_recall_tool_events.jsonl: "), 6u)
      << out;
  EXPECT_NE(out.find("🎉 All memory recall scenarios completed successfully!"), std::string::npos) << out;
}

// A model that refuses every request leaves no scenario run: each one's error, the report, then
// the program's failure line and status 1 (no judge gave a verdict).
TEST_F(RecallDemoSmoke, ScenariosThatCouldNotRunEndTheProgramWithStatusOne) {
  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> model;
  model->set_script(ornil::fakes::Script::from_value(
      ornil::rt::parse_json(R"({"rules": [{"reply": {"status": 400, "error": "the model is down"}}]})")));
  ornil::fakes::ServerThread<ornil::fakes::FakeMemoryServer> memory;
  ChildOptions options = reader({{"MEM0_API_KEY", "m0-key"}, {"MEM0_BASE_URL", memory->base_url()}});
  options.stderr_file = (scratch.path() / "stderr").string();
  ChildProcess demo(DEMO, {"--model-url", model->base_url()}, options);
  const std::string out = demo.read_all();
  EXPECT_EQ(demo.wait(), 1) << out;
  EXPECT_EQ(count(out, "  ❌ Error: "), 6u) << out;
  EXPECT_NE(out.find("Failed: 6\n"), std::string::npos) << out;
  std::ifstream err_file(options.stderr_file);
  std::ostringstream err;
  err << err_file.rdbuf();
  const std::vector<std::string> err_lines = lines_of(err.str());
  ASSERT_FALSE(err_lines.empty());
  EXPECT_EQ(err_lines.back(), "demo_memory_recall: 6 of 6 scenarios could not run") << err.str();
}

// A memory service that answers every recall with 500: no scenario tested recall, however the
// judge would grade the answers, so the program ends with status 1 after the report, the memory
// adapter's warnings on standard error.
TEST_F(RecallDemoSmoke, RecallsThatFailEndTheProgramWithStatusOne) {
  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> model;
  model->set_script(ornil::fakes::Script::from_file(RECALL_MODEL_SCRIPT));
  ornil::fakes::ServerThread<ornil::fakes::FakeMemoryServer> memory;
  memory->seed_file(RECALL_DEMO_MEMORIES);
  for (int i = 0; i < 6; ++i) memory->push_fault(ornil::fakes::ServiceFault::error(500, "memory store down"));
  ChildOptions options = reader({{"MEM0_API_KEY", "test-key"}, {"MEM0_BASE_URL", memory->base_url()}});
  options.stderr_file = (scratch.path() / "stderr").string();
  ChildProcess demo(DEMO, {"--model-url", model->base_url()}, options);
  const std::string out = demo.read_all();
  EXPECT_EQ(demo.wait(), 1) << out;
  EXPECT_EQ(count(out, "  ❌ Error: the memory recall failed: "), 6u) << out;
  EXPECT_NE(out.find("Failed: 6\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("🎉"), std::string::npos) << out;
  std::ifstream err_file(options.stderr_file);
  std::ostringstream err;
  err << err_file.rdbuf();
  EXPECT_EQ(count(err.str(), "Mem0Memory.search ignored error: Memory service error 500: memory store down"),
            6u)
      << err.str();
  const std::vector<std::string> err_lines = lines_of(err.str());
  ASSERT_FALSE(err_lines.empty());
  EXPECT_EQ(err_lines.back(), "demo_memory_recall: 6 of 6 scenarios could not run") << err.str();
}

// Through a pipe each progress line comes out as it is written, long before the run ends: here
// the model and the memory service take the requests and never answer.
TEST_F(RecallDemoSmoke, EachProgressLineComesOutWhileTheScenarioStillRuns) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ChildOptions options = reader({{"MEM0_API_KEY", "m0-key"}, {"MEM0_BASE_URL", url}});
  options.stderr_file = (scratch.path() / "stderr").string();
  {
    ChildProcess demo(DEMO, {"--model-url", url + "/v1"}, options);
    // The banner and the first scenario's two lines; a line that does not come raises, saying
    // what came meanwhile.
    std::vector<std::string> seen;
    for (int i = 0; i < 8; ++i) seen.push_back(demo.read_line_within(std::chrono::seconds(20)));
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.begin() + 5), BANNER_END);
    EXPECT_EQ(seen[6], "🔄 Running scenario: Semantic Search Without Time Period");
    EXPECT_EQ(seen[7], "Query: What is my name and birthday? How old am I now?");
  }  // the demo, still waiting, is stopped here
  ::close(silent);
}

TEST_F(RecallDemoSmoke, TheEnvironmentCheckStopsTheProgramWithStatusTwo) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::vector<std::string> args;
    std::string variable;
  };
  for (const Case& c : std::vector<Case>{
           {"no memory key", {}, {}, "MEM0_API_KEY"},
           {"an empty memory key, and no model key either", {{"MEM0_API_KEY", ""}}, {}, "MEM0_API_KEY"},
           {"the chosen model's key",
            {{"MEM0_API_KEY", "m0-key"}},
            {"--model", "openai/gpt-4o"},
            "OPENAI_API_KEY"},
       }) {
    SCOPED_TRACE(c.what);
    ChildProcess demo(DEMO, c.args, reader(c.env));
    const std::string out = demo.read_all();
    EXPECT_EQ(demo.wait(), 2) << out;
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5), BANNER_END);
    EXPECT_EQ(lines[5], "❌ Error: " + c.variable + " not found in environment variables.");
    EXPECT_EQ(lines[6], "Please set " + c.variable + " in your .env file or environment.");
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / EVENTS_FILE)) << "no scenario ran";

  ChildOptions help_options = reader();
  help_options.capture_stderr = true;
  ChildProcess help(DEMO, {"--help"}, help_options);
  const std::string text = help.read_all();
  EXPECT_EQ(help.wait(), 0);
  for (const char* option : {"--model-url", "--model", "--verbose"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
}

}  // namespace
