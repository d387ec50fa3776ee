// The Google ADK weather pair through examples/run_offline: every line logged, the query line
// first; the send member's reply as indented JSON, the register-and-run member's answer through
// the remote agent's tool, the streaming member's working updates and then its answer.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(hello_world_a2a_google_adk_client, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_google_adk_client"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> logged = log_messages(run.err);
  ASSERT_EQ(logged.size(), 3u) << run;
  EXPECT_EQ(logged[0], JAKARTA_QUERY_LINE);
  EXPECT_THAT(logged[1], ::testing::StartsWith("Raw response: \n\n{\n    \"status\": \"success\",\n"));
  EXPECT_THAT(logged[1], HasSubstr("\"content\": \"The weather in Jakarta is 32\\u00b0C,"));
  EXPECT_EQ(logged[1].back(), '}');
  EXPECT_EQ(logged[2], "Agent Response: " + JAKARTA_ANSWER);
}

TEST(hello_world_a2a_google_adk_client, agent) {
  const OfflineRun run = run_pair({"hello_world_a2a_google_adk_client", "agent"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(log_messages(run.err),
              ElementsAre(JAKARTA_QUERY_LINE, "Assistant Agent Response: " + JAKARTA_ANSWER))
      << run;
}

TEST(hello_world_a2a_google_adk_client, streaming) {
  const OfflineRun run = run_pair({"hello_world_a2a_google_adk_client", "streaming"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(log_messages(run.err),
              ElementsAre(JAKARTA_QUERY_LINE, "Event Working: Processing with tools: get_weather",
                          "Agent Response: " + JAKARTA_ANSWER))
      << run;
}

}  // namespace
}  // namespace examples_a2a_test
