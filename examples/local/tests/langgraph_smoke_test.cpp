// hello_world_langgraph's members through examples/run_offline: the header and end lines as the
// example prints them, the three tool turns shown by the sum the answer gives.
#include "examples/local/tests/offline_run.hpp"

namespace examples_local_test {
namespace {

TEST(hello_world_langgraph, plain) {
  const OfflineRun run = run_offline({"hello_world_langgraph", "plain"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "--- Agent: LangGraphArithmeticAgent ---\n" + ARITHMETIC_QUERY_LINE +
                         "\n\nRunning arun...\n[arun] Final Response: " + ARITHMETIC_ANSWER +
                         "\n--- End of LangGraph Example ---\n")
      << run;
  EXPECT_EQ(run.err, "");
}

TEST(hello_world_langgraph, stream) {
  const OfflineRun run = run_offline({"hello_world_langgraph", "stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "--- Agent: LangGraphArithmeticStreamAgent ---\n" + ARITHMETIC_QUERY_LINE +
                         "\n\nRunning arun_stream...\n" + ARITHMETIC_ANSWER +
                         "\n\n--- End of LangGraph Stream Example ---\n")
      << run;
  EXPECT_EQ(run.err, "");
}

TEST(hello_world_langgraph, stream_lm_invoker) {
  const OfflineRun run = run_offline({"hello_world_langgraph", "stream_lm_invoker"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, ARITHMETIC_ANSWER) << "the streamed answer alone, no line end: " << run;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace examples_local_test
