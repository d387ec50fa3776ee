// hello_world_langchain_mcp's members through examples/run_offline: over HTTP and SSE the everything
// server stands in for the browser server, its echo tool answering; over stdio the example
// forecast server gives Monday's forecast; multi_server asks the random-name, the time and the
// browser server, one question each, on one agent.
#include "examples/local/tests/offline_run.hpp"

#include <regex>

namespace examples_local_test {
namespace {

const std::string SEPARATOR = std::string(50, '-') + "\n";

std::string echoed(const std::string& message, const std::string& found_nothing) {
  return "The browser echoed \"" + message + "\"; it found no " + found_nothing + ".";
}

TEST(hello_world_langchain_mcp, http) {
  const OfflineRun run = run_offline({"hello_world_langchain_mcp", "http"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, echoed("best restaurant in San Francisco", "restaurant") + "\n" + SEPARATOR +
                         echoed("best restaurant in New York", "restaurant") + "\n")
      << run;
}

TEST(hello_world_langchain_mcp, http_stream) {
  const OfflineRun run = run_offline({"hello_world_langchain_mcp", "http_stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out,
            "The browser echoed \"latest news about FC Barcelona\". "
            "The browser echoed \"latest news about UEFA Champions League\".")
      << "the two answers run together, no line end: " << run;
}

TEST(hello_world_langchain_mcp, sse) {
  const OfflineRun run = run_offline({"hello_world_langchain_mcp", "sse"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, echoed("rating of The Matrix", "rating") + "\n" + SEPARATOR +
                         echoed("next solar eclipse", "date") + "\n")
      << run;
}

TEST(hello_world_langchain_mcp, sse_stream) {
  const OfflineRun run = run_offline({"hello_world_langchain_mcp", "sse_stream"});
  EXPECT_EQ(run.status, 0) << run;
  const std::string answer = echoed("Copa Del Rey Final 2024/2025", "result");
  EXPECT_EQ(run.out, answer + answer + "\n") << "the streamed texts, then all of them again: " << run;
}

TEST(hello_world_langchain_mcp, stdio) {
  const OfflineRun run = run_offline({"hello_world_langchain_mcp", "stdio"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, FORECAST_ANSWER + "\n") << run;
}

TEST(hello_world_langchain_mcp, stdio_stream) {
  const OfflineRun run = run_offline({"hello_world_langchain_mcp", "stdio_stream"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, FORECAST_ANSWER + FORECAST_ANSWER + "\n") << run;
}

TEST(hello_world_langchain_mcp, multi_server) {
  const OfflineRun run = run_offline({"hello_world_langchain_mcp", "multi_server"});
  EXPECT_EQ(run.status, 0) << run;
  // The name is the random-name server's draw, one of its list.
  const std::regex expected(
      "Your random name is (Alice Johnson|Bruno Costa|Chen Wei|Dana Okafor|Elif Demir|Farah Haddad|"
      "Gustavo Lima|Hana Sato|Ivan Petrov|Julia Novak)\\.\n" +
      SEPARATOR + "The time server told me the current time\\.\n" + SEPARATOR +
      "The browser echoed \"latest paper about self supervised learning\"; it found no paper\\.\n" +
      SEPARATOR);
  EXPECT_TRUE(std::regex_match(run.out, expected)) << run;
}

}  // namespace
}  // namespace examples_local_test
