// The LangGraph weather pair through examples/run_offline: each client member against its server
// (the server's member of the same name, else plain), both on the folder's scripted model. The
// answer holds weather_tool's "32°C": the script gives it only once the tool's result holds it.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a streaming client prints against the token-streaming server: the task's status texts, the
// tool steps, the answer's pieces on one line.
const std::string STREAMED =
    "Performing agent tasks\n"
    "Processing with tools: weather_tool\n"
    "Completed weather_tool\n" +
    JAKARTA_ANSWER + "\nAgent thinking and activity finished\n";

TEST(hello_world_a2a_langgraph_client, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_langgraph_client"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "") << run;
  const std::vector<std::string> logged = log_messages(run.err);
  ASSERT_EQ(logged.size(), 3u) << run;
  EXPECT_EQ(logged[0], JAKARTA_QUERY_LINE);
  // The reply's own key order, four spaces, the degree sign escaped.
  EXPECT_THAT(logged[1],
              HasSubstr("Raw response: \n\n{\n    \"status\": \"success\",\n    \"task_state\": "
                        "\"completed\",\n    \"content\": \"The weather in Jakarta is 32\\u00b0C,"));
  EXPECT_EQ(logged[1].back(), '}');
  EXPECT_EQ(logged[2], "Agent Response: " + JAKARTA_ANSWER);
}

TEST(hello_world_a2a_langgraph_client_agent, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_langgraph_client_agent"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(log_messages(run.err),
              ElementsAre(JAKARTA_QUERY_LINE, "Assistant Agent Response: " + JAKARTA_ANSWER))
      << "the answer through the remote agent's tool: " << run;
}

TEST(hello_world_a2a_langgraph_client_agent, lm_invoker) {
  const OfflineRun run = run_pair({"hello_world_a2a_langgraph_client_agent", "lm_invoker"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, JAKARTA_ANSWER + "\n") << run;
}

TEST(hello_world_a2a_langgraph_client_streaming, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_langgraph_client_streaming"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out, ::testing::StartsWith(STREAMED)) << run;
  EXPECT_THAT(log_messages(run.err), ElementsAre(JAKARTA_QUERY_LINE)) << run;
}

TEST(hello_world_a2a_langgraph_client_streaming, lm_invoker) {
  // Against the lm_invoker server, whose tokens come from the model invoker's events.
  ornil::testing::TempDir logs;
  const OfflineRun run = run_pair({"hello_world_a2a_langgraph_client_streaming", "lm_invoker"},
                                  {{"ORNIL_FAKES_LOG_DIR", logs.path().string()}});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_THAT(run.out, ::testing::StartsWith(STREAMED)) << run;
  EXPECT_THAT(log_messages(run.err), ::testing::IsEmpty()) << "no logger of its own: " << run;
  std::ifstream server_log(logs.path() / "hello_world_a2a_langgraph_server.log");
  std::ostringstream server_err;
  server_err << server_log.rdbuf();
  EXPECT_THAT(log_messages(server_err.str()),
              Contains("Starting WeatherAgentLangChain on http://127.0.0.1:0"));
}

}  // namespace
}  // namespace examples_a2a_test

namespace examples_a2a_test {
namespace {

// The server's model cut off in the middle of its answer: the remote task fails, so the clients
// show what came so far, then the failure, and exit 1.
TEST(weather_langgraph, a_remote_task_that_fails_is_no_success) {
  ornil::testing::TempDir folder;
  const std::string script = (folder.path() / "model_script.json").string();
  std::ofstream(script) << R"({"models": ["gpt-4.1"], "rules": [
    {"reply": {"content": "The weather in Jakarta is", "chunks": ["The ", "weather ", "in ", "Jakarta ", "is"],
               "drop_after": 3}}]})";
  Served model(fake_path("fake_model_server"), {"--port", "0", "--script", script});
  ASSERT_FALSE(model.url.empty()) << model.err();
  Served server(program_path("weather_langgraph", "hello_world_a2a_langgraph_server"),
                {"--host", "127.0.0.1", "--port", "0", "--model-url", model.url});
  ASSERT_FALSE(server.url.empty()) << server.err();

  const OfflineRun streamed =
      run_direct(program_path("weather_langgraph", "hello_world_a2a_langgraph_client_streaming"),
                 {"lm_invoker", "--url", server.url, "--model-url", model.url});
  EXPECT_EQ(streamed.status, 1) << streamed;
  EXPECT_THAT(streamed.out, ::testing::StartsWith("Performing agent tasks\n")) << streamed;
  const std::vector<std::string> lines = plain_lines(streamed.err);
  ASSERT_EQ(lines.size(), 1u) << streamed;
  EXPECT_THAT(lines[0],
              ::testing::StartsWith("hello_world_a2a_langgraph_client_streaming: the exchange failed: "));
  // The failure's text is also the last line printed, as the connector's error chunk gives it.
  EXPECT_THAT(streamed.out, ::testing::EndsWith(lines[0].substr(lines[0].find("failed: ") + 8) + "\n"))
      << streamed;

  const OfflineRun sent = run_direct(program_path("weather_langgraph", "hello_world_a2a_langgraph_client"),
                                     {"--url", server.url, "--model-url", model.url});
  EXPECT_EQ(sent.status, 1) << sent;
  EXPECT_EQ(log_messages(sent.err).size(), 3u) << "the reply logged as any reply: " << sent;
  EXPECT_THAT(plain_lines(sent.err),
              ElementsAre(::testing::StartsWith("hello_world_a2a_langgraph_client: the exchange failed: ")))
      << sent;
}

}  // namespace
}  // namespace examples_a2a_test
