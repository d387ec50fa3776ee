// hello_world_langgraph_mcp's members through examples/run_offline: over HTTP and SSE the everything
// server stands in for the browser server, its echo tool answering; over stdio the example
// forecast server gives Monday's forecast, which the answer quotes.
#include "examples/local/tests/offline_run.hpp"

namespace examples_local_test {
namespace {

// Opens with a blank line. The sse and stdio members print this before answering; the http
// members' expected output has no such lines.
const std::string QUERY_LINES = "\nQuery: What's the weather forecast for monday?\n";
// Holds no line end, so each test states exactly where the member puts one.
const std::string ECHO_ANSWER =
    "The browser tools only echoed \"weather forecast for monday\"; they have no forecast.";

TEST(hello_world_langgraph_mcp, http) {
  const OfflineRun run = run_offline({"hello_world_langgraph_mcp", "http"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "Response: " + ECHO_ANSWER + "\n") << run;
}

TEST(hello_world_langgraph_mcp, http_stream) {
  const OfflineRun run = run_offline({"hello_world_langgraph_mcp", "http_stream"});
  EXPECT_EQ(run.status, 0) << run;
  // The comparison covers the whole output, so a label, a query line or a trailing newline would
  // fail it.
  EXPECT_EQ(run.out, ECHO_ANSWER) << "the texts alone, no line end: " << run;
}

TEST(hello_world_langgraph_mcp, sse) {
  const OfflineRun run = run_offline({"hello_world_langgraph_mcp", "sse"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, QUERY_LINES + "Response: " + ECHO_ANSWER + "\n") << run;
}

// The answer is expected twice: first as the streamed text under its heading, then as the
// collected whole. The newline before "Full response collected" is what ends the streamed line.
TEST(hello_world_langgraph_mcp, sse_stream) {
  const OfflineRun run = run_offline({"hello_world_langgraph_mcp", "sse_stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, QUERY_LINES + "Streaming response:\n" + ECHO_ANSWER +
                         "\nFull response collected: " + ECHO_ANSWER + "\n")
      << run;
}

TEST(hello_world_langgraph_mcp, stdio) {
  const OfflineRun run = run_offline({"hello_world_langgraph_mcp", "stdio"});
  EXPECT_EQ(run.status, 0) << run;
  // Same frame as the sse member; only the answer differs, since here the forecast server's tool
  // supplies real data instead of an echo.
  EXPECT_EQ(run.out, QUERY_LINES + "Response: " + FORECAST_ANSWER + "\n") << run;
}

TEST(hello_world_langgraph_mcp, stdio_stream) {
  const OfflineRun run = run_offline({"hello_world_langgraph_mcp", "stdio_stream"});
  EXPECT_EQ(run.status, 0) << run;
  // The answer contains the non-ASCII degree sign, so a stream that damaged its bytes would fail
  // in either copy.
  EXPECT_EQ(run.out, QUERY_LINES + "Streaming response:\n" + FORECAST_ANSWER +
                         "\nFull response collected: " + FORECAST_ANSWER + "\n")
      << run;
}

}  // namespace
}  // namespace examples_local_test
