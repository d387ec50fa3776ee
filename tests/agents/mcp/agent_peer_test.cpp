// A ReAct agent end to end with the official "everything" MCP server from npm, over stdio, SSE and
// streamable HTTP: its model (the scripted model server) is offered the server's tools on the first
// run, calls them over the pooled session and reads their results; clean-up closes the session.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "platform/mcp/transports/stdio_transport.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/everything_server.hpp"

namespace {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
using namespace ornil_agents::agent;
using ornil::fakes::FakeModelServer;
using ornil::fakes::RecordedRequest;
using ornil::fakes::Script;
using ornil::fakes::ServerThread;

// The model calls echo for a query that says "echo", the refusing resource reference for one that
// says "refuse", and answers "done" once a tool result came.
constexpr const char* MODEL_SCRIPT = R"({"rules": [
  {"after_tool": true, "reply": {"content": "done"}},
  {"contains": "echo", "reply": {"tool_calls": [{"id": "call_echo", "name": "echo",
                                                 "arguments": {"message": "from the model"}}]}},
  {"contains": "refuse", "reply": {"tool_calls": [{"id": "call_ref", "name": "get-resource-reference",
                                                   "arguments": {"resourceType": "Text", "resourceId": 0}}]}},
  {"reply": {"content": "no tool needed"}}]})";

// The parameter names the transport; "stdio" runs the everything server as the agent's child.
class McpAgentPeer : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    model->set_script(Script::from_value(rt::parse_json(MODEL_SCRIPT)));
    const std::string& mode = GetParam();
    if (mode == "stdio") {
      entry = rt::Map{{"command", "node"},
                      {"args", rt::Value(rt::List{ornil::testing::EVERYTHING_SERVER, "stdio"})}};
    } else {
      http_server.emplace(mode == "sse" ? "sse" : "streamableHttp");
      entry = mode == "sse" ? rt::Map{{"url", http_server->base_url() + "/sse"}}
                            : rt::Map{{"url", http_server->base_url()}, {"transport", "streamable_http"}};
    }
  }

  std::shared_ptr<LangGraphReactAgent> agent() {
    ReactAgentOptions options;
    options.name = "mcp_user";
    options.instruction = "Use the tools.";
    options.model = "openai-compatible/fake-model@" + model->base_url();
    options.config = rt::Map{{"lm_credentials", "sk-test"}};
    auto a = make_agent<LangGraphReactAgent>(options);
    a->add_mcp_server(rt::Map{{"everything", rt::Value(entry)}});
    return a;
  }

  std::vector<RecordedRequest> chat_requests() const {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : model->requests())
      if (r.path.ends_with("/chat/completions")) out.push_back(std::move(r));
    return out;
  }

  // The stdio child of the agent's session, 0 over HTTP.
  int child_pid(LangGraphReactAgent& a) const {
    if (GetParam() != "stdio") return 0;
    auto session = a.mcp_client->session_pool.get_session("everything");
    return dynamic_cast<omcp::StdioTransport&>(*session->connection_manager->transport()->ctx).pid();
  }

  ServerThread<FakeModelServer> model;
  std::optional<ornil::testing::EverythingHttpServer> http_server;
  rt::Map entry;
};

std::vector<std::string> offered_tools(const RecordedRequest& request) {
  std::vector<std::string> names;
  const rt::Value tools = request.body.get("tools");
  if (tools.is_list())
    for (const rt::Value& tool : tools.as_list()) names.push_back(tool.get("function").get("name").str());
  return names;
}

bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST_P(McpAgentPeer, TheModelCallsTheServersToolsOverThePooledSession) {
  auto a = agent();
  ASSERT_TRUE(a->mcp_client);
  EXPECT_EQ(a->mcp_client->get_session_count(), 0u);  // nothing connects before the first run

  int pid = 0;
  rt::run([&]() -> rt::Awaitable<bool> {
    const rt::Map answer = co_await a->arun("please echo", {});
    EXPECT_EQ(answer.get("output"), rt::Value("done"));
    EXPECT_EQ(a->mcp_client->get_session_count(), 1u);
    pid = child_pid(*a);

    const rt::Map refused = co_await a->arun("refuse this", {});
    EXPECT_EQ(refused.get("output"), rt::Value("done"));
    co_await a->cleanup();
    EXPECT_EQ(a->mcp_client->get_session_count(), 0u);
    co_return true;
  }());
  if (GetParam() == "stdio") {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_gone(pid));  // ended and reaped by the clean-up
  }

  const std::vector<RecordedRequest> requests = chat_requests();
  ASSERT_EQ(requests.size(), 4u);
  // The first request offers the server's tools, each once, with its input schema.
  const std::vector<std::string> names = offered_tools(requests[0]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "echo"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "get-resource-reference"), 1);
  for (const rt::Value& tool : requests[0].body.get("tools").as_list()) {
    if (tool.get("function").get("name") != rt::Value("echo")) continue;
    EXPECT_TRUE(tool.get("function").get("parameters").get("properties").contains("message"));
  }
  // The tool's result reaches the model in the next request; so does an error result, as text.
  EXPECT_NE(requests[1].raw_body.find("Echo: from the model"), std::string::npos);
  EXPECT_NE(requests[3].raw_body.find("Invalid resourceId: 0. Must be a finite positive integer."),
            std::string::npos);
}

TEST_P(McpAgentPeer, ConcurrentFirstRunsRegisterTheToolsOnce) {
  auto a = agent();
  rt::run([&]() -> rt::Awaitable<bool> {
    std::vector<rt::Task<rt::Map>> runs;
    runs.push_back(rt::spawn(a->arun("echo one", {})));
    runs.push_back(rt::spawn(a->arun("echo two", {})));
    const std::vector<rt::Map> answers = co_await rt::gather(std::move(runs));
    for (const rt::Map& answer : answers) EXPECT_EQ(answer.get("output"), rt::Value("done"));
    EXPECT_EQ(a->mcp_client->get_session_count(), 1u);
    co_await a->cleanup();
    co_return true;
  }());
  for (const RecordedRequest& request : chat_requests()) {
    const std::vector<std::string> names = offered_tools(request);
    EXPECT_EQ(std::count(names.begin(), names.end(), "echo"), 1);
  }
}

// Each blocking run has a loop of its own; the second still reaches the server (over stdio, a
// child of its own loop) and answers with the tool.
TEST_P(McpAgentPeer, TwoBlockingRunsBothAnswerWithTheTool) {
  auto a = agent();
  for (int i = 0; i < 2; ++i) {
    model->clear_requests();
    const rt::Map answer = a->run("echo " + std::to_string(i));
    EXPECT_EQ(answer.get("output"), rt::Value("done"));
    const std::vector<RecordedRequest> requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].raw_body.find("Echo: from the model"), std::string::npos);
  }
  rt::run_blocking(a->cleanup());
}

INSTANTIATE_TEST_SUITE_P(Transports, McpAgentPeer, ::testing::Values("stdio", "sse", "streamable_http"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
