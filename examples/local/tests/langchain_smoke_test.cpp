// hello_world_langchain's members through examples/run_offline: nothing but the answers, whole
// with a line end or streamed without one; Tokyo's weather from weather_tool's table.
#include "examples/local/tests/offline_run.hpp"

namespace examples_local_test {
namespace {

TEST(hello_world_langchain, plain) {
  const OfflineRun run = run_offline({"hello_world_langchain"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, ARITHMETIC_ANSWER + "\n") << run;
  EXPECT_EQ(run.err, "");
}

TEST(hello_world_langchain, lm_invoker) {
  const OfflineRun run = run_offline({"hello_world_langchain", "lm_invoker"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "It is 25°C with clear skies in Tokyo.\n")
      << "weather_tool's 25°C, Clear skies: " << run;
  EXPECT_EQ(run.err, "");
}

TEST(hello_world_langchain, stream) {
  const OfflineRun run = run_offline({"hello_world_langchain", "stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, ARITHMETIC_ANSWER) << "the text alone, no tool output, no line end: " << run;
  EXPECT_EQ(run.err, "");
}

TEST(hello_world_langchain, stream_lm_invoker) {
  const OfflineRun run = run_offline({"hello_world_langchain", "stream_lm_invoker"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, ARITHMETIC_ANSWER) << run;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace examples_local_test
