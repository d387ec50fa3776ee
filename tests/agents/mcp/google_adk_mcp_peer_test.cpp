// The agent-kit agent with the official "everything" MCP server over stdio: its tools registered
// on the first run with their schemas, a text and an image result reaching the model, blocking runs
// on loops of their own registering again without doubling the tools, a server that cannot be
// reached failing each run until it can, and a second server whose tools clash leaving the agent as
// it was.
#include <gtest/gtest.h>

#include "ornil_agents/mcp/client/google_adk/client.hpp"
#include "tests/agents/google_adk_support.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/everything_server.hpp"

namespace {

using namespace google_adk_test;

// The rules give a tool run two model turns: a prompt with "echo" in it is answered by a call of
// echo, and the request that carries the tool's result is answered with "done". So an output of
// "done" shows that a tool result went back to the model, while "no tool needed" would show that
// no call was made.
constexpr const char* ADK_MODEL_SCRIPT = R"({"rules": [
  {"after_tool": true, "reply": {"content": "done"}},
  {"contains": "echo", "reply": {"tool_calls": [{"id": "e", "name": "echo", "arguments": {"message": "from the model"}}]}},
  {"contains": "image", "reply": {"tool_calls": [{"id": "i", "name": "get-tiny-image", "arguments": {}}]}},
  {"reply": {"content": "no tool needed"}}]})";

class GoogleADKPeer : public GoogleADKTest {
 protected:
  // The base fixture is set up before the script is handed over, so the tests here start from the
  // same model rules.
  void SetUp() override {
    GoogleADKTest::SetUp();
    script(ADK_MODEL_SCRIPT);
  }
  // Starts the server as a child process, node with the script's path and "stdio" as arguments.
  // Two entries built from this map launch the same program, which is how the clash test gets two
  // servers with equal tool names.
  static rt::Map everything() {
    return rt::Map{{"command", "node"},
                   {"args", rt::Value(rt::List{ornil::testing::EVERYTHING_SERVER, "stdio"})}};
  }
  // The function response the model got last; none when the model was never asked.
  rt::Value last_response() const {
    if (fake->requests().empty()) return rt::Value();
    // Reads the first part of the newest content entry in the newest request. Call it right after
    // the run of interest, since a later run adds requests and hides the earlier response.
    return fake->requests()
        .back()
        .body.get("contents")
        .as_list()
        .back()
        .get("parts")
        .as_list()
        .at(0)
        .get("functionResponse");
  }
};

TEST_F(GoogleADKPeer, TheServersToolsReachTheModelWithTheirSchemasAndTheirResultsComeBack) {
  auto agent = make_agent();
  agent->add_mcp_server(rt::Map{{"everything", rt::Value(everything())}});
  EXPECT_EQ(agent->tools->size(), 0u);  // nothing connects before the first run

  rt::Map record = rt::run(agent->arun("please echo", {}));
  ASSERT_EQ(record.get("output"), rt::Value("done")) << rt::Value(record).repr();
  // The record keeps the name and the arguments of the call; the id "e" from the script is not
  // part of it.
  EXPECT_EQ(record.get("tool_calls"),
            rt::parse_json(R"([{"name": "echo", "args": {"message": "from the model"}}])"));
  // The server's text arrives wrapped: the message "from the model" comes back as "Echo: from the
  // model" under "result", next to a "success" status.
  EXPECT_EQ(last_response().get("response"),
            rt::parse_json(R"({"status": "success", "result": "Echo: from the model"})"))
      << last_response().repr();
  // The first request offered the server's tools, each with the server's input schema.
  const rt::Value declarations =
      fake->requests().front().body.get("tools").as_list().at(0).get("functionDeclarations");
  // Points into declarations, a local that lives to the end of the test, so the pointer stays good
  // for the checks below.
  const rt::Value* echo = nullptr;
  for (const rt::Value& declaration : declarations.as_list())
    if (declaration.get("name") == rt::Value("echo")) echo = &declaration;
  // Has to be fatal, because the next check dereferences the pointer.
  ASSERT_NE(echo, nullptr) << declarations.repr();
  EXPECT_TRUE(echo->get("parameters").get("properties").contains("message")) << echo->repr();
  EXPECT_TRUE(has_line(logs.messages(rt::logging::INFO),
                       "GoogleADKAgent 'helper': Registering persistent MCP tools."));

  rt::run(agent->arun("an image please", {}));
  const rt::Value image = last_response().get("response");
  // The server sends two texts around its image: both come, as a list.
  EXPECT_EQ(image.get("result").is_list() ? image.get("result").as_list().size() : 0u, 2u);
  // Fatal as well, since the first artifact is taken from this list next. The image travels here,
  // apart from the texts under "result".
  ASSERT_TRUE(image.get("artifacts").is_list()) << image.repr();
  const rt::Value artifact = image.get("artifacts").as_list().at(0);
  EXPECT_EQ(artifact.get("type"), rt::Value("image"));
  EXPECT_EQ(artifact.get("mime_type"), rt::Value("image/png"));
  EXPECT_FALSE(artifact.get("data").as_text().empty());
  rt::run(agent->cleanup());
  EXPECT_TRUE(
      has_line(logs.messages(rt::logging::DEBUG), "GoogleADKAgent 'helper': MCP client cleanup completed"));
}

TEST_F(GoogleADKPeer, BlockingRunsOnLoopsOfTheirOwnRegisterAgainWithoutDoublingTheTools) {
  auto agent = make_agent(rt::Value::list({rt::Value(weather_function())}));
  agent->add_mcp_server(rt::Map{{"everything", rt::Value(everything())}});
  EXPECT_EQ(agent->run("please echo").get("output"), rt::Value("done"));
  // Counted after the first run, because registration happens during a run and not in
  // add_mcp_server.
  const std::size_t registered = agent->tools->size();
  // One tool is the agent's own, so more than two means that the server contributed at least two.
  EXPECT_GT(registered, 2u);
  EXPECT_EQ(agent->run("please echo").get("output"), rt::Value("done"));
  // With one own tool and n from the server the size must stay 1 + n; appending on the second run
  // would give 1 + 2n.
  EXPECT_EQ(agent->tools->size(), registered);
  EXPECT_EQ((*agent->tools)[0].object_as<adk::BaseTool>()->name,
            "get_weather");  // the agent's own stay first
  rt::run(agent->cleanup());
}

TEST_F(GoogleADKPeer, AServerThatCannotBeReachedFailsEachRunAndAClashingServerLeavesTheAgentAsItWas) {
  auto agent = make_agent();
  // Nothing listens on the closed port, and one retry with a delay of 0.01 keeps the failing runs
  // short.
  agent->add_mcp_server(rt::Map{
      {"down",
       rt::make_map({{"url", ornil::testing::closed_port_url() + "/mcp"},
                     {"transport", "streamable_http"},
                     {"max_retries", 1},
                     {"initial_retry_delay", 0.01}})}});
  // The second pass shows that a failed registration is not taken for a finished one: the next run
  // tries again and reports the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without this, the line logged by the first attempt would satisfy the check in the second.
    logs.handler().clear();
    rt::Map record = rt::run(agent->arun("please echo", {}));
    const std::string error = record.get("error").str();
    // The failure comes back in the record's "error" and is not thrown. Just the prefix is
    // compared, as the rest depends on the connection error.
    EXPECT_EQ(error.rfind("Agent 'helper': MCP tool initialization failed: ", 0), 0u) << error;
    bool logged = false;
    for (const std::string& line : logs.messages(rt::logging::ERROR))
      logged = logged || line.rfind("GoogleADKAgent 'helper': Failed to register MCP tools: ", 0) == 0;
    EXPECT_TRUE(logged);
  }

  auto working = make_agent();
  working->add_mcp_server(rt::Map{{"everything", rt::Value(everything())}});
  rt::run(working->arun("please echo", {}));
  // Both handles are taken after a successful run, so the checks at the end compare against a
  // fully registered agent.
  const rt::ListPtr tools_before = working->tools;
  const auto kit_agent_before = working->adk_native_agent;
  // A second everything server: its tools carry the same names, which the kit refuses.
  working->add_mcp_server(rt::Map{{"again", rt::Value(everything())}});
  // Adding a server after a finished run makes this run register again, and that is where the
  // duplicate names come to light.
  rt::Map record = rt::run(working->arun("please echo", {}));
  EXPECT_NE(record.get("error").str().find("duplicate tool name"), std::string::npos)
      << rt::Value(record).repr();
  EXPECT_EQ(working->tools, tools_before);
  EXPECT_EQ(working->adk_native_agent, kit_agent_before);
  rt::run(working->cleanup());
}

TEST_F(GoogleADKPeer, AResourceRecordReadsItsResourceAnewAsAKitPartOnEachAwait) {
  using ornil_agents::mcp::client::GoogleADKMCPClient;
  auto client =
      std::make_shared<GoogleADKMCPClient>(rt::Value(rt::Map{{"everything", rt::Value(everything())}}));
  auto resource = [](const char* uri, const char* mime_type) {
    return ornil::mcp::MCPResource::model_validate(
        rt::Map{{"uri", uri}, {"mime_type", mime_type}, {"name", "r"}});
  };
  // The lambda captures by reference, and the temporary holding those captures lives until the end
  // of this full expression, thus for as long as rt::run drives the coroutine.
  rt::run([&]() -> rt::Awaitable<void> {
    auto text = co_await client->_process_resource(resource("demo://resource/dynamic/text/1", "text/plain"));
    EXPECT_EQ(text.uri, "demo://resource/dynamic/text/1");
    EXPECT_EQ(rt::Value(text.metadata),
              rt::parse_json(R"({"uri": "demo://resource/dynamic/text/1", "annotations": null})"));
    const adk::Part first = co_await text.read_content();
    // The usual ASSERT macros use a plain return, which a coroutine may not contain, hence the CO_
    // form. It must stop here because the text is dereferenced next.
    CO_ASSERT_TRUE(first.text);
    EXPECT_FALSE(first.text->empty());
    const adk::Part again = co_await text.read_content();
    EXPECT_TRUE(again.text);

    auto blob =
        co_await client->_process_resource(resource("demo://resource/dynamic/blob/1", "application/x-demo"));
    const adk::Part bytes = co_await blob.read_content();
    CO_ASSERT_TRUE(bytes.inline_data);
    EXPECT_EQ(bytes.inline_data->mime_type, "application/x-demo");  // the description's, not the entry's
    EXPECT_FALSE(bytes.inline_data->data.empty());

    // Building the record succeeds even for an unknown URI; the failure shows up when the content
    // is read, as a text part instead of an exception.
    auto missing = co_await client->_process_resource(resource("demo://nowhere", "text/plain"));
    const adk::Part error = co_await missing.read_content();
    CO_ASSERT_TRUE(error.text);
    EXPECT_EQ(error.text->rfind("Error reading resource demo://nowhere: ", 0), 0u) << *error.text;
    co_await client->cleanup();
  }());
}

}  // namespace
