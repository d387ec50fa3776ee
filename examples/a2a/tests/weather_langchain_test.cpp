// The LangChain weather pair through examples/run_offline: the send members print the reply's
// content, the register-and-run member its own answer through the remote agent's tool, the
// streaming member one line per chunk (this server sends its answer whole).
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

TEST(hello_world_a2a_langchain_client, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_langchain_client"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, JAKARTA_ANSWER + "\n") << run;
  EXPECT_EQ(run.err, "");
}

TEST(hello_world_a2a_langchain_client, lm_invoker) {
  ornil::testing::TempDir logs;
  const OfflineRun run = run_pair({"hello_world_a2a_langchain_client", "lm_invoker"},
                                  {{"ORNIL_FAKES_LOG_DIR", logs.path().string()}});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, JAKARTA_ANSWER + "\n") << run;
  std::ifstream server_log(logs.path() / "hello_world_a2a_langchain_server.log");
  std::ostringstream server_err;
  server_err << server_log.rdbuf();
  EXPECT_THAT(log_messages(server_err.str()),
              ::testing::Contains("Starting WeatherAgentLangChain on http://127.0.0.1:0"))
      << "the server's member of the same name";
}

TEST(hello_world_a2a_langchain_client, agent) {
  const OfflineRun run = run_pair({"hello_world_a2a_langchain_client", "agent"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, JAKARTA_ANSWER + "\n") << "through the tool Weather_Agent_LangChain: " << run;
}

TEST(hello_world_a2a_langchain_client, streaming) {
  const OfflineRun run = run_pair({"hello_world_a2a_langchain_client", "streaming"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out,
            "Performing agent tasks\n"
            "Processing with tools: weather_tool\n"
            "Completed weather_tool\n"
            "Agent thinking and activity finished\n" +
                JAKARTA_ANSWER + "\n")
      << "the tool steps, then the answer whole (the closing status prints nothing): " << run;
}

}  // namespace
}  // namespace examples_a2a_test
