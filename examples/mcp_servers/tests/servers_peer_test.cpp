// The five example MCP server programs as child processes: the official TypeScript SDK's client
// (tests/peers/mcp_client_driver.mjs) over each one's transport, their command lines and their
// ends, and an agent of ours calling the SSE server's spaced tool through its model.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_server.hpp"

namespace {

namespace rt = ornil::rt;
using ornil::testing::ChildOptions;
using ornil::testing::ChildProcess;
using namespace std::chrono_literals;

const std::string SERVERS_DIR = ORNIL_MCP_SERVERS_DIR;
const std::string DRIVER = "tests/peers/mcp_client_driver.mjs";

std::string program(const std::string& name) { return SERVERS_DIR + "/" + name; }

// An HTTP server program on a free port, ready once it has said where it listens.
class HttpServer : public ornil::testing::ListeningServer {
 public:
  explicit HttpServer(const std::string& name) : ListeningServer(program(name), {"--port", "0"}) {}
};

// What the SDK's client saw: the calls (a JSON list) against a server reached by `target`.
rt::Value drive(const std::string& calls, std::vector<std::string> target) {
  target.insert(target.begin(), {DRIVER, calls});
  ChildProcess driver("node", std::move(target));
  const std::string out = driver.read_all();
  EXPECT_EQ(driver.wait(), 0) << out;
  rt::Value seen = rt::parse_json(out);
  EXPECT_FALSE(seen.contains("failure")) << seen.get("failure").str();
  return seen;
}

struct Program {
  std::string name;
  std::string kind;  // the driver's transport: "stdio", "sse", "streamable-http"
  std::string server_name;
  std::string tool;
};

const std::vector<Program> PROGRAMS{
    {"mcp_server_http", "streamable-http", "Weather_Forecast", "get_weather_forecast"},
    {"mcp_server_sse", "sse", "Weather_Forecast", "get weather forecast"},
    {"mcp_server_stdio", "stdio", "Weather_Forecast", "get_weather_forecast"},
    {"mcp_name", "sse", "Random Name Generator", "random_name_generator"},
    {"mcp_time", "stdio", "Time", "time"},
};

// Runs the driver against the program over its own transport.
rt::Value drive_program(const Program& p, const std::string& calls) {
  if (p.kind == "stdio") return drive(calls, {"stdio", program(p.name)});
  HttpServer server(p.name);
  EXPECT_TRUE(server.url().ends_with(p.kind == "sse" ? "/sse" : "/mcp")) << server.url();
  return drive(calls, {p.kind, server.url()});
}

TEST(McpExampleServersPeer, TheSdkClientListsAndCallsEachServersToolOverItsTransport) {
  for (const Program& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    const bool weather = p.server_name == "Weather_Forecast";
    const rt::Value tool_name(p.tool);
    const rt::Value calls = rt::Value::list({
        rt::Value::map({{"name", tool_name},
                        {"arguments", weather ? rt::Value::map({{"day", "wednesday"}, {"note", "extra"}})
                                              : rt::Value::map({{"ignored", 1}})}}),
        rt::Value::map({{"name", "no such tool"}, {"arguments", rt::Value::map({})}}),
    });
    const rt::Value seen = drive_program(p, rt::dump_json(calls));
    EXPECT_EQ(seen.get("server").get("name"), rt::Value(p.server_name));
    const rt::Value tools = seen.get("tools");
    ASSERT_TRUE(tools.is_list() && tools.as_list().size() == 1u) << tools.str();
    const rt::Value& tool = tools.as_list().at(0);
    EXPECT_EQ(tool.get("name"), tool_name);
    EXPECT_EQ(tool.get("inputSchema").get("type"), rt::Value("object"));

    const rt::List& results = seen.get("calls").as_list();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.at(0).get("isError"), rt::Value(false)) << results.at(0).str();
    const std::string text = results.at(0).get("text").str();
    if (weather) {
      EXPECT_EQ(text, "Weather forecast for Wednesday: Cloudy with temperatures between 22°C and 25°C");
      EXPECT_EQ(tool.get("inputSchema").get("required"), rt::Value::list({"day"}));
    } else if (p.name == "mcp_time") {
      EXPECT_EQ(text.rfind("Current time: 20", 0), 0u) << text;
      EXPECT_EQ(text.size(), std::string("Current time: 2025-01-31 14:05:09").size()) << text;
    } else {
      EXPECT_NE(text.find(' '), std::string::npos) << text;  // a first and a last name
    }
    // The protocol's invalid params, naming the tool.
    EXPECT_EQ(results.at(1).get("error").get("code"), rt::Value(-32602)) << results.at(1).str();
    EXPECT_NE(results.at(1).get("error").get("message").str().find("Unknown tool: no such tool"),
              std::string::npos)
        << results.at(1).str();
  }
}

TEST(McpExampleServersPeer, BadDaysAreErrorResultsNamingTheArgumentAndTheServerGoesOn) {
  const rt::Value calls = rt::parse_json(R"([
    {"name": "get_weather_forecast", "arguments": {"day": 5}},
    {"name": "get_weather_forecast", "arguments": {"day": "Monday"}},
    {"name": "get_weather_forecast", "arguments": {"day": "funday"}},
    {"name": "get_weather_forecast", "arguments": {"day": null}},
    {"name": "get_weather_forecast", "arguments": {}},
    {"name": "get_weather_forecast", "arguments": {"day": "saturday"}}])");
  const rt::Value seen = drive({rt::dump_json(calls)}, {"stdio", program("mcp_server_stdio")});
  const rt::List& results = seen.get("calls").as_list();
  ASSERT_EQ(results.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(calls.as_list().at(i).str());
    EXPECT_EQ(results.at(i).get("isError"), rt::Value(true));
    EXPECT_NE(
        results.at(i).get("text").str().find(
            "Error executing tool get_weather_forecast: 1 validation error for get_weather_forecast\nday\n"),
        std::string::npos)
        << results.at(i).str();
  }
  EXPECT_EQ(results.at(5).get("text"),
            rt::Value("Weather forecast for Saturday: Sunny with temperatures between 27°C and 31°C"));
}

// Over stdio, standard output carries protocol only, a line that is not JSON gets the platform's
// parse error, and the end of input ends the program normally.
TEST(McpExampleServersPeer, StdioProgramsWriteOnlyProtocolAndEndWithTheirInput) {
  for (const char* name : {"mcp_server_stdio", "mcp_time"}) {
    SCOPED_TRACE(name);
    ChildProcess server(program(name), {});
    server.write_line(
        R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "test", "version": "1"}}})");
    server.write_line(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})");
    server.write_line("this is not JSON");
    server.write_line(R"({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})");
    server.close_input();
    const std::string out = server.read_all();
    EXPECT_EQ(server.wait(), 0);
    std::vector<rt::Value> answers;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      answers.push_back(rt::parse_json(out.substr(start, end - start)));  // every line is JSON
    EXPECT_EQ(start, out.size()) << "nothing after the last line";
    ASSERT_EQ(answers.size(), 3u) << out;
    // Requests run concurrently, so the answers may come in any order.
    std::map<std::string, rt::Value> by_id;
    for (const rt::Value& answer : answers) by_id[answer.get("id").str()] = answer;
    EXPECT_EQ(by_id["1"].get("result").get("serverInfo").get("name").str(),
              name == std::string("mcp_time") ? "Time" : "Weather_Forecast");
    EXPECT_EQ(by_id["None"].get("error").get("code").str(), "-32700") << out;
    EXPECT_TRUE(by_id["2"].get("result").get("tools").is_list()) << out;
  }
}

TEST(McpExampleServersPeer, CommandLinesAndHowTheHttpProgramsEnd) {
  ChildOptions with_stderr;
  with_stderr.capture_stderr = true;
  struct Help {
    const char* name;
    const char* description;
    const char* port;  // the --port default shown; none over stdio
  };
  for (const Help& h :
       std::vector<Help>{{"mcp_server_http", "Weather Forecast MCP Tool by Streamable HTTP.", "8000"},
                         {"mcp_server_sse", "Weather Forecast MCP Tool by SSE.", "8000"},
                         {"mcp_server_stdio", "Weather Forecast MCP by STDIO.", nullptr},
                         {"mcp_name", "Random Name Generator MCP Tool by SSE.", "8123"},
                         {"mcp_time", "Time MCP Tool STDIO.", nullptr}}) {
    SCOPED_TRACE(h.name);
    ChildProcess help(program(h.name), {"--help"});
    const std::string text = help.read_all();
    EXPECT_EQ(help.wait(), 0);
    EXPECT_EQ(text.rfind(h.description, 0), 0u) << text;
    if (h.port) {
      EXPECT_NE(text.find("--host TEXT=127.0.0.1"), std::string::npos) << text;
      EXPECT_NE(text.find(std::string("--port UINT=") + h.port), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("--port"), std::string::npos) << text;
    }
  }

  ChildProcess bad_port(program("mcp_name"), {"--port", "eighty"}, with_stderr);
  EXPECT_EQ(bad_port.wait(), 2);
  EXPECT_EQ(bad_port.read_all_stderr().rfind("mcp_name: ", 0), 0u);

  // A port that is taken: one error line, exit 1.
  HttpServer first("mcp_name");
  ChildProcess second(program("mcp_name"), {"--port", first.port()}, with_stderr);
  EXPECT_EQ(second.wait(), 1);
  const std::string taken = second.read_all_stderr();
  EXPECT_EQ(taken.rfind("mcp_name: ", 0), 0u) << taken;
  EXPECT_EQ(std::count(taken.begin(), taken.end(), '\n'), 1) << taken;

  // A host name, as the example tables name the servers, listens where it resolves; the URL line
  // names it as given, and the SDK's client reaches the server there.
  ornil::testing::ListeningServer named(program("mcp_server_http"), {"--host", "localhost", "--port", "0"});
  EXPECT_EQ(named.url(), "http://localhost:" + named.port() + "/mcp");
  EXPECT_EQ(drive("[]", {"streamable-http", named.url()}).get("server").get("name"),
            rt::Value("Weather_Forecast"));

  // SIGINT and SIGTERM end a listening server normally.
  ::kill(first.child().pid(), SIGINT);
  EXPECT_EQ(first.child().wait(), 0);
  HttpServer http("mcp_server_http");
  ::kill(http.child().pid(), SIGTERM);
  EXPECT_EQ(http.child().wait(), 0);

  // An address beyond loopback is warned of before anything else (this one is no address of the
  // machine's, so binding it then fails).
  ChildProcess exposed(program("mcp_server_sse"), {"--host", "192.0.2.1", "--port", "0"}, with_stderr);
  EXPECT_EQ(exposed.wait(), 1);
  const std::string said = exposed.read_all_stderr();
  EXPECT_EQ(said.rfind("mcp_server_sse: warning: listening on 192.0.2.1, which other machines may reach; "
                       "nothing authenticates the callers\n",
                       0),
            0u)
      << said;
}

// The SSE server's "get weather forecast" is renamed for the model by the agent's name rules; the
// model's call still reaches the server under the server's own name.
TEST(McpExampleServersPeer, AnAgentCallsTheSpacedToolThroughItsModel) {
  using namespace ornil_agents::agent;
  HttpServer server("mcp_server_sse");
  ornil::fakes::ServerThread<ornil::fakes::FakeModelServer> model;
  model->push(
      ornil::fakes::ScriptedReply::tool_call("call_1", "get_weather_forecast", R"({"day": "thursday"})"));
  model->push(ornil::fakes::ScriptedReply::text("Light rain on Thursday."));

  ReactAgentOptions options;
  options.name = "forecaster";
  options.instruction = "Answer with the forecast tool.";
  options.model = "openai-compatible/fake-model@" + model->base_url();
  options.config = rt::Map{{"lm_credentials", "sk-test"}};
  auto agent = make_agent<LangGraphReactAgent>(options);
  agent->add_mcp_server(rt::Map{{"weather", rt::Value::map({{"url", server.url()}, {"transport", "sse"}})}});
  const rt::Map answer =
      rt::run_blocking([](std::shared_ptr<LangGraphReactAgent> agent) -> rt::Awaitable<rt::Map> {
        rt::Map result = co_await agent->arun("What is the forecast for Thursday?", {});
        co_await agent->cleanup();
        co_return result;
      }(agent));
  EXPECT_EQ(answer.get("output"), rt::Value("Light rain on Thursday."));

  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> offered;
  for (const rt::Value& tool : requests[0].body.get("tools").as_list())
    offered.push_back(tool.get("function").get("name").str());
  EXPECT_EQ(offered, std::vector<std::string>{"get_weather_forecast"});
  EXPECT_NE(
      requests[1].raw_body.find("Weather forecast for Thursday: Light rain with temperatures between 20"),
      std::string::npos)
      << requests[1].raw_body;
}

}  // namespace
