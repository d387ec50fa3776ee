// hello_world_langgraph_tarvo's members through examples/run_offline, against the connector
// platform stand-in: the pull requests 1000 and 1500 of the default repository, and the three
// tweets of the platform's generated Twitter tool.
#include "examples/local/tests/offline_run.hpp"

namespace examples_local_test {
namespace {

// No member is named in the arguments, so this also covers what the program runs by default.
TEST(hello_world_langgraph_tarvo, plain) {
  const OfflineRun run = run_offline({"hello_world_langgraph_tarvo"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(
      run.out,
      "--- Agent: GitHubPRDetailsAgent ---\n"
      "Query: Get me PR data for PR numbers 1000 and 1500 in the repository example-repo\n"
      "\n"
      "Running arun...\n"
      "[arun] Final Response: PR #1000 \"Stream tool events to the A2A client\" is closed; PR #1500 \"Bound "
      "the pages a connector call reads\" is open.\n"
      "--- End of LangGraph TARVO Example ---\n")
      << run;
  // Standard output is compared whole above, so a key printed there would already fail. Standard
  // error varies, and is therefore searched for the key instead; it holds the runner's lines as
  // well as the program's.
  EXPECT_EQ(run.err.find("offline-connector-key"), std::string::npos) << "no key in the log: " << run.err;
}

// The expected text pins the full frame: header, query, blank line, run line, response and end
// line. The end line here is "End of LangGraph Example", without the TARVO that the plain member
// prints.
TEST(hello_world_langgraph_tarvo, twitter) {
  const OfflineRun run = run_offline({"hello_world_langgraph_tarvo", "twitter"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(
      run.out,
      "--- Agent: TARVOConnectorTwitterAgent ---\n"
      "Query: Get 3 tweets about the latest Air India Incident\n"
      "\n"
      "Running arun...\n"
      "[arun] Final Response: The platform found three tweets: \"Stand-in tweet one\", \"Stand-in tweet "
      "two\" and \"Stand-in tweet three\".\n"
      "--- End of LangGraph Example ---\n")
      << run;
  EXPECT_EQ(run.err.find("offline-connector-key"), std::string::npos) << "no key in the log: " << run.err;
}

}  // namespace
}  // namespace examples_local_test
