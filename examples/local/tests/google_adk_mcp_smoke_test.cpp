// hello_world_google_adk_mcp's members through examples/run_offline, on the Google-format model
// server: over HTTP and SSE the everything server stands in for the browser server, its echo tool
// answering; over stdio the example forecast server gives Monday's forecast, which the answer quotes.
#include "examples/local/tests/offline_run.hpp"

namespace examples_local_test {
namespace {

// Ends in "Running " because each member goes on differently, with "arun with MCP SSE tools..." or
// "arun_stream with MCP SSE tools...". Being a std::string, it can be joined to the literals on
// either side with +.
const std::string TROPHIES_LINES =
    "Query: How many trophies did FC Barcelona win in 2024/2025 season?\n\nRunning ";
// The same opening for the two stdio members, which ask about the weather instead.
const std::string WEATHER_LINES = "Query: What's the weather forecast for monday?\n\nRunning ";
// Both SSE members must end in this one answer, whether it is printed whole or streamed.
const std::string TROPHIES_ANSWER =
    "The browser echoed \"FC Barcelona trophies 2024/2025\"; it found no count.";

// This member prints neither agent header nor query, and since the whole output is compared, any
// extra line would fail the test.
TEST(hello_world_google_adk_mcp, http) {
  const OfflineRun run = run_offline({"hello_world_google_adk_mcp", "http"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "Response: The browser echoed \"Winner of La Liga 2024/2025\"; it found no winner.\n")
      << run;
}

// Streamed text is printed without a label, so even a trailing newline would make the comparison
// fail.
TEST(hello_world_google_adk_mcp, http_stream) {
  const OfflineRun run = run_offline({"hello_world_google_adk_mcp", "http_stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "The browser echoed \"number 1 trending model\"; it found no abstract.")
      << "the texts alone, no line end: " << run;
}

TEST(hello_world_google_adk_mcp, sse) {
  const OfflineRun run = run_offline({"hello_world_google_adk_mcp", "sse"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "--- Agent: GoogleADKMCPSSE ---\n" + TROPHIES_LINES +
                         "arun with MCP SSE tools...\n[arun] Final Response: " + TROPHIES_ANSWER +
                         "\n--- End of Google ADK MCP SSE Example ---\n")
      << run;
}

// The answer must come straight after "Streaming response:", so text streamed in an earlier turn,
// before the tool call, would show up here as a mismatch. The newline that ends the answer is the
// one opening the closing line.
TEST(hello_world_google_adk_mcp, sse_stream) {
  const OfflineRun run = run_offline({"hello_world_google_adk_mcp", "sse_stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "--- Agent: GoogleADKMCPSSEStream ---\n" + TROPHIES_LINES +
                         "arun_stream with MCP SSE tools...\nStreaming response:\n" + TROPHIES_ANSWER +
                         "\n--- End of Google ADK MCP SSE Streaming Example ---\n")
      << run;
}

// FORECAST_ANSWER is shared with the streaming member below, so both must report the same
// forecast.
TEST(hello_world_google_adk_mcp, stdio) {
  const OfflineRun run = run_offline({"hello_world_google_adk_mcp", "stdio"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "--- Agent: GoogleADKMCPStdio ---\n" + WEATHER_LINES +
                         "arun with MCP stdio tools...\n[arun] Final Response: " + FORECAST_ANSWER +
                         "\n--- End of Google ADK MCP Stdio Example ---\n")
      << run;
}

// Differs from the stdio member in the agent's name, the arun_stream line, the "Streaming
// response:" line in place of the "[arun] Final Response: " label, and the closing line. Only the
// status and standard output are checked, so what the run writes to standard error does not decide
// the result.
TEST(hello_world_google_adk_mcp, stdio_stream) {
  const OfflineRun run = run_offline({"hello_world_google_adk_mcp", "stdio_stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "--- Agent: GoogleADKMCPStdioStream ---\n" + WEATHER_LINES +
                         "arun_stream with MCP stdio tools...\nStreaming response:\n" + FORECAST_ANSWER +
                         "\n--- End of Google ADK MCP Stdio Streaming Example ---\n")
      << run;
}

}  // namespace
}  // namespace examples_local_test
