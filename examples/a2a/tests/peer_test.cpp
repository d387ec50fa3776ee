// The example servers against the A2A JS SDK 0.2.5 client (tests/peers/a2a_executor_check.mjs):
// two tasks streamed at once, each ending in one final completed status; the first read back as
// completed, and its cancel refused since it is done. The LangGraph weather server, the agent-kit
// one and the Langflow one, each offline on its stand-in.
#include <gmock/gmock.h>

#include "examples/a2a/tests/a2a_examples.hpp"

namespace examples_a2a_test {
namespace {

namespace rt = ornil::rt;

// What the SDK client printed about the server at `url`.
rt::Value sdk_check(const std::string& url, const std::string& query) {
  ornil::testing::ChildOptions options;
  options.cwd = ORNIL_SOURCE_DIR;
  ornil::testing::ChildProcess client(
      "node",
      {std::string(ORNIL_SOURCE_DIR) + "/tests/peers/a2a_executor_check.mjs", url, query, query, query},
      options);
  client.close_input();
  const std::string out = client.read_all();
  client.wait();
  return rt::parse_json(out.empty() ? "{}" : out);
}

void expect_completed_runs(const rt::Value& seen) {
  const rt::Map& out = seen.as_map();
  ASSERT_FALSE(out.contains("failure")) << rt::dump_json(seen);
  ASSERT_TRUE(out.contains("a") && out.contains("b") && out.contains("get")) << rt::dump_json(seen);
  for (const char* run : {"a", "b"}) {
    SCOPED_TRACE(run);
    const rt::List& events = out.at(run).as_list();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().str(), "status submitted");
    EXPECT_THAT(events.back().str(), ::testing::StartsWith("status completed final"));
    int finals = 0;
    for (const rt::Value& event : events) {
      const std::string text = event.str();
      finals += text.rfind("status ", 0) == 0 && text.find(" final") != std::string::npos;
    }
    EXPECT_EQ(finals, 1) << rt::dump_json(out.at(run));
  }
  EXPECT_EQ(out.at("get").as_map().get("state").str(), "completed") << rt::dump_json(seen);
  EXPECT_FALSE(out.at("cancel_done").is_null()) << "a done task's cancel is refused: " << rt::dump_json(seen);
}

TEST(ExamplesA2AHelloWorldPeer, langgraph_weather_server) {
  auto model = model_server("weather_langgraph");
  ASSERT_FALSE(model->url.empty()) << model->err();
  Served server(program_path("weather_langgraph", "hello_world_a2a_langgraph_server"),
                {"--host", "127.0.0.1", "--port", "0", "--model-url", model->url});
  ASSERT_FALSE(server.url.empty()) << server.err();
  expect_completed_runs(sdk_check(server.url, "What is the weather in Jakarta?"));
}

TEST(ExamplesA2AHelloWorldPeer, google_adk_weather_server) {
  auto model = model_server("weather_google_adk");
  ASSERT_FALSE(model->url.empty()) << model->err();
  Served server(program_path("weather_google_adk", "hello_world_a2a_google_adk_server"),
                {"--host", "127.0.0.1", "--port", "0", "--model-url", model->url});
  ASSERT_FALSE(server.url.empty()) << server.err();
  expect_completed_runs(sdk_check(server.url, "What is the weather in Jakarta?"));
}

TEST(ExamplesA2AHelloWorldPeer, langflow_server) {
  Served langflow(fake_path("fake_langflow_server"), {"--port", "0", "--api-key", STAND_IN_LANGFLOW_KEY});
  ASSERT_FALSE(langflow.url.empty()) << langflow.err();
  Served server(program_path("langflow", "hello_world_a2a_langflow_server"),
                {"--host", "127.0.0.1", "--port", "0", "--langflow-url", langflow.url},
                {{"LANGFLOW_API_KEY", STAND_IN_LANGFLOW_KEY}});
  ASSERT_FALSE(server.url.empty()) << server.err();
  expect_completed_runs(sdk_check(server.url, "Tell me a short story about a robot learning to paint"));
}

}  // namespace
}  // namespace examples_a2a_test
