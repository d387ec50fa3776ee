// hello_world_google_adk's members through examples/run_offline, on the scripted model server in
// the Google format: sum_numbers' own line for each of its three calls, the streamed texts of every
// turn on one line.
#include "examples/local/tests/offline_run.hpp"

namespace examples_local_test {
namespace {

TEST(hello_world_google_adk, plain) {
  const OfflineRun run = run_offline({"hello_world_google_adk", "plain"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "--- Agent: GoogleADKCalculator ---\n" + ARITHMETIC_QUERY_LINE +
                         "\n\nRunning arun...\n"
                         "Tool executed: sum_numbers(23, 47)\n"
                         "Tool executed: sum_numbers(70, 10)\n"
                         "Tool executed: sum_numbers(80, 5)\n"
                         "[arun] Final Response: " +
                         ARITHMETIC_ANSWER + "\n--- End of Google ADK Example ---\n")
      << run;
  EXPECT_EQ(run.err, "");
}

TEST(hello_world_google_adk, stream) {
  const OfflineRun run = run_offline({"hello_world_google_adk", "stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "--- Agent: GoogleADKStreamingCalculator ---\n" + ARITHMETIC_QUERY_LINE +
                         "\n\nRunning arun_stream...\nStreaming response:\n"
                         "First I add 23 and 47.That makes 70; now I add 10.That makes 80; now I add 5." +
                         ARITHMETIC_ANSWER + "\n--- End of Google ADK Streaming Example ---\n")
      << run;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace examples_local_test
