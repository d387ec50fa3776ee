// The memory coordinator pair through examples/run_offline on the memory stand-in: four separate
// tasks, turn 2 greeting Alex in Singapore and turn 4 naming 345 only from what the coordinator
// recalled; the server without MEM0_API_KEY stops with the memory service's line, no port bound.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::HasSubstr;

// The "📝 Full response: " line of each turn, in order.
std::vector<std::string> full_responses(const std::string& out) {
  std::vector<std::string> responses;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("📝 Full response: ", 0) == 0)
      responses.push_back(line.substr(std::string("📝 Full response: ").size()));
  return responses;
}

TEST(hello_world_a2a_mem0_coordinator_client, plain) {
  ornil::testing::TempDir logs;
  const OfflineRun run =
      run_pair({"hello_world_a2a_mem0_coordinator_client"},
               {{"MEM0_API_KEY", std::nullopt}, {"ORNIL_FAKES_LOG_DIR", logs.path().string()}});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out,
              ::testing::StartsWith("🔍 Discovering Mem0 Memory-enabled Coordinator Agent...\n"
                                    "✅ Found agent: Mem0CoordinatorAgent\n   Description: A memory-enabled "))
      << run;
  EXPECT_THAT(run.out, HasSubstr("\n   Skills: ['Task Coordination', 'Long-term Memory']\n"));
  EXPECT_THAT(run.out, HasSubstr("Memory stored: The agent should now remember your name and location\n\n" +
                                 std::string(60, '=') + "\nTEST 2: Memory Recall & Greeting\n"));
  const std::vector<std::string> responses = full_responses(run.out);
  ASSERT_EQ(responses.size(), 4U) << run;
  EXPECT_THAT(responses[1], HasSubstr("Hello Alex! You live in Singapore.")) << "recalled from turn 1";
  EXPECT_THAT(responses[2], HasSubstr("Completed delegate_to_HelperAgent")) << "delegated";
  EXPECT_THAT(responses[2], HasSubstr("15 * 23 = 345. As for Singapore"));
  EXPECT_THAT(responses[3], HasSubstr("You asked me to calculate 15 * 23, and the result was 345."))
      << "recalled";
  // The status that closes each turn's task yields no chunk, so no "[No content in chunk]".
  EXPECT_THAT(run.out, HasSubstr("Singapore.\n\n📝 Full response: ")) << run;
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("[No content in chunk]"))) << run;
  EXPECT_THAT(run.out,
              ::testing::EndsWith("- With valid API keys, you should see real-time content streaming\n"));
  std::ifstream server_log(logs.path() / "hello_world_a2a_mem0_coordinator_server.log");
  std::ostringstream server_err;
  server_err << server_log.rdbuf();
  EXPECT_THAT(
      log_messages(server_err.str()),
      ::testing::Contains("Mem0 Memory-enabled A2A application configured. Starting Uvicorn server..."));
}

TEST(memory_coordinator, server_without_key) {
  const OfflineRun run =
      run_direct(program_path("memory_coordinator", "hello_world_a2a_mem0_coordinator_server"),
                 {"--host", "127.0.0.1", "--port", "0", "--model-url", closed_port_url()},
                 {{"MEM0_API_KEY", std::nullopt}});
  EXPECT_EQ(run.status, 2) << run;
  EXPECT_EQ(run.out, "") << "no port bound";
  EXPECT_THAT(
      plain_lines(run.err),
      ::testing::ElementsAre("hello_world_a2a_mem0_coordinator_server: MEM0_API_KEY is required but not "
                             "set. Add it to your .env file and environment."))
      << run;
}

}  // namespace
}  // namespace examples_a2a_test
