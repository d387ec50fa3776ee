// The four MCP server tables: as read from their files, with a URL replaced, taken by an agent's
// add_mcp_server, and reaching real servers: the example programs (stdio ones spawned by their
// absolute paths, SSE and streamable-HTTP ones on free ports) and the official "everything" server
// from tests/peers standing in for the outside browser-automation server.
#include "examples/mcp_configs/configs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/mcp/client/langchain/client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/platform_mcp/server_conversation.hpp"
#include "tests/support/everything_server.hpp"
#include "tests/support/listening_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
namespace configs = ornil_agents::examples::mcp_configs;
using ornil::fakes::FakeModelServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;
using ornil::testing::ListeningServer;
using ornil_agents::agent::LangGraphReactAgent;
using ornil_agents::agent::make_agent;
using ornil_agents::agent::ReactAgentOptions;
using ornil_agents::mcp::client::LangchainMCPClient;

// Tests that start an HTTP server themselves take its program from the directory that the configs
// module reports for built servers.
std::string server_program(const std::string& name) { return (configs::built_servers_dir() / name).string(); }

using ornil::testing::text_of;

// Keeps the order the server listed its tools in, so comparing the result with a vector checks
// count and order as well as names.
std::vector<std::string> names_of(const std::vector<mcp::Tool>& tools) {
  std::vector<std::string> names;
  for (const mcp::Tool& tool : tools) names.push_back(tool.name);
  return names;
}

TEST(McpExampleConfigs, EachTableHoldsItsServersKeysAndOrderWithOurProgramsByTheirPaths) {
  // Nothing is spawned from this directory, so it need not exist. The fixed prefix makes the
  // expected commands the same on every machine: with mcp_server_stdio it gives
  // /opt/examples/bin/mcp_server_stdio.
  const configs::ConfigOptions elsewhere{.servers_dir = "/opt/examples/bin"};
  struct Case {
    const char* name;
    rt::Map table;
    const char* json;
  };
  for (
      const Case& c : std::vector<Case>{
          {"mcp_config_sse", configs::mcp_config_sse(elsewhere),
           R"({"playwright_tools": {"url": "http://localhost:8931/sse", "transport": "sse"}})"},
          {"mcp_config_stdio", configs::mcp_config_stdio(elsewhere),
           R"({"weather_tools": {"command": "/opt/examples/bin/mcp_server_stdio", "args": [], "transport": "stdio"}})"},
          {"mcp_config_http", configs::mcp_config_http(elsewhere),
           R"({"playwright_tools": {"url": "http://localhost:8931/mcp", "transport": "http"}})"},
          {"mcp_multi_server", configs::mcp_multi_server(elsewhere),
           R"({"sse_secretmsg": {"url": "http://localhost:8123/sse", "transport": "sse"}, )"
           R"("stdio_time": {"command": "/opt/examples/bin/mcp_time", "args": [], "transport": "stdio"}, )"
           R"("http_playwright_tools": {"url": "http://localhost:8931/mcp", "transport": "http"}})"},
      }) {
    // Comparing the dumped text pins the order of servers and of the keys within each entry, and
    // also that args is written out as an empty list.
    EXPECT_EQ(rt::dump_json(rt::Value(c.table)), c.json) << c.name;
  }
  // By default the programs this build made, whatever the working directory holds.
  for (const rt::Map& table : {configs::mcp_config_stdio(), configs::mcp_multi_server()}) {
    for (const auto& [name, entry] : table) {
      // Entries reached by URL have no command; of the multi-server table only stdio_time goes on
      // to the checks below.
      if (!entry.contains("command")) continue;
      const std::string command = entry.get("command").as_text();
      EXPECT_TRUE(std::filesystem::path(command).is_absolute()) << command;
      // X_OK asks whether this process may execute the file, so the test needs the server programs
      // to be built before it runs.
      EXPECT_EQ(::access(command.c_str(), X_OK), 0) << command;
    }
  }
}

TEST(McpExampleConfigs, ACallerReplacesAnEntrysUrl) {
  // Only one entry is named in urls, so the others must keep what the file says:
  // http_playwright_tools stays on port 8931.
  const rt::Map table = configs::mcp_multi_server({.urls = {{"sse_secretmsg", "http://127.0.0.1:5555/sse"}}});
  EXPECT_EQ(table.at("sse_secretmsg").get("url"), rt::Value("http://127.0.0.1:5555/sse"));
  EXPECT_EQ(table.at("sse_secretmsg").get("transport"), rt::Value("sse"));
  EXPECT_EQ(table.at("http_playwright_tools").get("url"), rt::Value("http://localhost:8931/mcp"));
  // The replaced entry has to keep its place, not move to the end.
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"sse_secretmsg", "stdio_time", "http_playwright_tools"}));

  struct Bad {
    std::string server;
    std::string error;
  };
  // Two ways an override can miss: the table has no entry of that name, or the entry is a stdio
  // one with no url to replace.
  for (const Bad& bad :
       std::vector<Bad>{{"nowhere", "no server 'nowhere' in mcp_multi_server.json"},
                        {"stdio_time", "server 'stdio_time' of mcp_multi_server.json has no url"}}) {
    try {
      configs::mcp_multi_server({.urls = {{bad.server, "http://127.0.0.1:1/sse"}}});
      // Reached only if nothing was thrown. An exception of another type passes the handler and
      // fails the test through gtest.
      ADD_FAILURE() << bad.server;
    } catch (const rt::KeyError& e) {
      EXPECT_EQ(e.message(), bad.error);
    }
  }
}

// GoogleTest builds a new fixture for each test, so each has its own fake model server, with its
// own scripted replies and recorded requests. A test pushes the replies first, runs an agent, then
// reads the requests.
class McpExampleConfigsAgent : public ::testing::Test {
 protected:
  // Each call makes a separate agent, so a server name added to one cannot collide with the same
  // name in another. The part of the model string after the @ sends its requests to the fake
  // server.
  std::shared_ptr<LangGraphReactAgent> agent() {
    ReactAgentOptions options;
    options.name = "tool_user";
    options.instruction = "Use the tools.";
    options.model = "openai-compatible/fake-model@" + model->base_url();
    options.config = rt::Map{{"lm_credentials", "sk-test"}};
    return make_agent<LangGraphReactAgent>(options);
  }
  // The text of the last message of the i-th model request.
  std::string last_message(size_t i) {
    const rt::Value messages = model->requests().at(i).body.get("messages");
    // In the request that follows a tool call, the last message is the tool's result, so index 1
    // shows what the MCP server answered.
    return messages.as_list().back().get("content").str();
  }

  ServerThread<FakeModelServer> model;
};

TEST_F(McpExampleConfigsAgent, EveryTableIsAcceptedButTheTwoPlaywrightTablesCollide) {
  for (const rt::Map& table : {configs::mcp_config_sse(), configs::mcp_config_stdio(),
                               configs::mcp_config_http(), configs::mcp_multi_server()}) {
    auto a = agent();
    // No server is started for these tables, so adding one must not depend on reaching it.
    EXPECT_NO_THROW(a->add_mcp_server(table));
    EXPECT_EQ(a->mcp_config().keys(), table.keys());
  }
  auto both = agent();
  // The SSE and HTTP tables both call their entry playwright_tools. The name alone decides the
  // collision, though URL and transport differ.
  both->add_mcp_server(configs::mcp_config_sse());
  try {
    both->add_mcp_server(configs::mcp_config_http());
    ADD_FAILURE() << "the second playwright_tools was added";
  } catch (const rt::KeyError& e) {
    EXPECT_EQ(e.message(), "Server 'playwright_tools' already exists in MCP configuration");
  }
  auto multi = agent();
  multi->add_mcp_server(configs::mcp_multi_server());
  EXPECT_NO_THROW(multi->add_mcp_server(configs::mcp_config_stdio()));  // other names
}

// The stdio table spawns the weather server by its path, from any working directory.
TEST_F(McpExampleConfigsAgent, TheStdioWeatherServerAnswersTheModelFromAnyWorkingDirectory) {
  // Declared before cwd and so destroyed after it: whatever cwd undoes happens while the directory
  // still exists.
  ornil::testing::TempDir elsewhere;
  ornil::testing::ScopedCwd cwd(elsewhere.path());
  // The first reply makes the agent call the tool, and the second, plain text, ends the run. That
  // gives exactly the two model requests counted below.
  model->push(ScriptedReply::tool_call("call_1", "get_weather_forecast", R"({"day": "monday"})"));
  model->push(ScriptedReply::text("Sunny on Monday."));
  auto a = agent();
  a->add_mcp_server(configs::mcp_config_stdio());
  // The agent is passed as a parameter and not captured: a coroutine keeps its parameters in its
  // own frame, while captures stay in the lambda object, which may be gone when the coroutine
  // resumes.
  const rt::Map answer =
      rt::run_blocking([](std::shared_ptr<LangGraphReactAgent> a) -> rt::Awaitable<rt::Map> {
        rt::Map result = co_await a->arun("Weather on Monday?", {});
        co_await a->cleanup();
        co_return result;
      }(a));
  EXPECT_EQ(answer.get("output"), rt::Value("Sunny on Monday."));
  // An assertion that stops the test, because last_message(1) needs a second request to read.
  ASSERT_EQ(model->requests().size(), 2u);
  // The scripted model never says this sentence, so finding it shows that the spawned program
  // answered. The day went in as "monday" and comes back capitalised.
  EXPECT_EQ(last_message(1), "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C");
}

// The SSE and streamable-HTTP tables' URLs pointed at our weather servers on free ports.
TEST(McpExampleConfigs, TheHttpTablesReachTheirServersOnceTheirUrlsAreReplaced) {
  struct Case {
    const char* program;
    // A function and not a finished table, since the URL to put in is known only once the server
    // is listening.
    rt::Map (*table)(const configs::ConfigOptions&);
    const char* tool;
  };
  for (const Case& c :
       std::vector<Case>{{"mcp_server_sse", configs::mcp_config_sse, "get weather forecast"},
                         {"mcp_server_http", configs::mcp_config_http, "get_weather_forecast"}}) {
    SCOPED_TRACE(c.program);
    // Port 0 lets the system pick a free port, and server.url() then gives the address actually
    // bound.
    ListeningServer server(server_program(c.program), {"--port", "0"});
    auto client =
        std::make_shared<LangchainMCPClient>(c.table({.urls = {{"playwright_tools", server.url()}}}));
    rt::run_blocking([](std::shared_ptr<LangchainMCPClient> client, std::string tool) -> rt::Awaitable<void> {
      co_await client->initialize();
      const std::vector<mcp::Tool> tools = co_await client->get_raw_mcp_tools();
      // These are the raw MCP names, so the spaces in the SSE server's tool name must arrive
      // unchanged.
      EXPECT_EQ(names_of(tools), std::vector<std::string>{tool});
      rt::Map args{{"day", "friday"}};
      const mcp::CallToolResult result = co_await client->call_tool("playwright_tools", tool, args);
      const std::string expected =
          "Weather forecast for Friday: Windy with temperatures between 19°C and 24°C";
      EXPECT_EQ(text_of(result), expected);
      co_await client->cleanup();
    }(client, std::string(c.tool)));
  }
}

// Three servers over three transports at once: the names server over SSE, the time server spawned
// over stdio, and the everything server over streamable HTTP in the outside server's place.
TEST_F(McpExampleConfigsAgent, TheMultiServerTableGivesOneAgentThreeServersOverThreeTransports) {
  // Overrides the program's own default port, 8123, so the test does not need that port to be
  // free.
  ListeningServer names(server_program("mcp_name"), {"--port", "0"});
  ornil::testing::EverythingHttpServer everything("streamableHttp");
  // names.url() already ends in its endpoint path, while base_url() does not, hence the added
  // "/mcp". stdio_time needs no override, as it is spawned by its path.
  const rt::Map table = configs::mcp_multi_server(
      {.urls = {{"sse_secretmsg", names.url()}, {"http_playwright_tools", everything.base_url() + "/mcp"}}});

  // The table serves twice: a bare client first checks each server's tools and answers, then an
  // agent is given the same table.
  auto client = std::make_shared<LangchainMCPClient>(table);
  rt::run_blocking([](std::shared_ptr<LangchainMCPClient> client) -> rt::Awaitable<void> {
    co_await client->initialize();
    // Naming a server limits the list to its tools; a tool from either of the other two would
    // break the exact comparison.
    const std::vector<mcp::Tool> names = co_await client->get_raw_mcp_tools("sse_secretmsg");
    EXPECT_EQ(names_of(names), std::vector<std::string>{"random_name_generator"});
    const std::vector<mcp::Tool> time = co_await client->get_raw_mcp_tools("stdio_time");
    EXPECT_EQ(names_of(time), std::vector<std::string>{"time"});
    const std::vector<std::string> outside =
        names_of(co_await client->get_raw_mcp_tools("http_playwright_tools"));
    // Only membership is checked here, so the everything server may offer other tools too.
    EXPECT_NE(std::find(outside.begin(), outside.end(), "echo"), outside.end());

    rt::Map no_arguments;
    const mcp::CallToolResult now = co_await client->call_tool("stdio_time", "time", no_arguments);
    // The time itself varies, so only the start is compared: rfind with position 0 can match
    // nowhere but at the beginning.
    EXPECT_EQ(text_of(now).rfind("Current time: ", 0), 0u) << text_of(now);
    rt::Map echo{{"message", "three at once"}};
    const mcp::CallToolResult echoed = co_await client->call_tool("http_playwright_tools", "echo", echo);
    EXPECT_EQ(text_of(echoed), std::string("Echo: three at once"));
    co_await client->cleanup();
  }(client));

  // An agent's model calls two of them in one turn.
  ScriptedReply both;
  // Both calls arrive in one model reply, and their ids tie each result to its call.
  both.tool_calls = {{"call_name", "random_name_generator", "{}"}, {"call_time", "time", "{}"}};
  model->push(both);
  model->push(ScriptedReply::text("Done."));
  auto a = agent();
  a->add_mcp_server(table);
  rt::run_blocking([](std::shared_ptr<LangGraphReactAgent> a) -> rt::Awaitable<void> {
    (void)co_await a->arun("A name and the time, please.", {});
    co_await a->cleanup();
  }(a));
  ASSERT_EQ(model->requests().size(), 2u);
  // The whole body is searched, so the order in which the two results were appended does not
  // matter.
  const std::string second = model->requests().at(1).raw_body;
  EXPECT_NE(second.find("Current time: "), std::string::npos) << second;
  // The generated name is random, so its result is recognised by the call id. The pattern has no
  // space after the colon and relies on the body being written compactly.
  EXPECT_NE(second.find("\"tool_call_id\":\"call_name\""), std::string::npos) << second;
}

TEST(McpExampleConfigs, AMissingStdioProgramFailsAfterTheClientsRetries) {
  ornil::testing::TempDir empty;
  // The directory is empty, so the command path is well formed but names no file.
  rt::Map table = configs::mcp_config_stdio({.servers_dir = empty.path()});
  // Shortens the wait between attempts for this one server, so that all three fail quickly.
  table.at("weather_tools").as_map().set("initial_retry_delay", 0.01);
  auto client = std::make_shared<LangchainMCPClient>(table);
  try {
    rt::run_blocking([](std::shared_ptr<LangchainMCPClient> client) -> rt::Awaitable<void> {
      // Connecting happens here, and the failure is expected to pass out through run_blocking to
      // the handler below.
      co_await client->initialize();
    }(client));
    ADD_FAILURE() << "a missing program connected";
  } catch (const rt::ConnectionError& e) {
    // The session's initialisation names the client's error after its three attempts.
    EXPECT_NE(std::string(e.what()).find(
                  "Failed to establish connection to weather_tools after 3 attempts: STDIO "
                  "connection failed for weather_tools: Could not start the server command '" +
                  (empty.path() / "mcp_server_stdio").string() + "'"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
