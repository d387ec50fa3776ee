// The stock and MCP pair: through examples/run_offline the combined example prints its fourteen
// lines in order, the weather answer carrying the MCP tool's forecast and the stock answer naming
// AAPL; the stock card gives each skill its tool's argument schema and names every interface by
// default, while examples/run_offline serves it on loopback; with one server down the other's test
// still runs and the run exits 1; a failed stock exchange is an error, not a response.
#include <gmock/gmock.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "examples/a2a/tests/a2a_examples.hpp"
#include "examples/a2a/tests/hostile_server.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/server.hpp"

namespace examples_a2a_test {
namespace {

namespace rt = ornil::rt;
using ::testing::HasSubstr;

const std::string FORECAST = "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C";

// The output with each "on port N..." made "on port PORT...".
std::string ports_named(const std::string& out) {
  return std::regex_replace(out, std::regex("on port [0-9]+\\.\\.\\."), "on port PORT...");
}

const std::string CONNECTED =
    "\nCreating LangGraphAgent...\n"
    "\nConnecting to MCP server on port PORT...\n"
    "✅ Successfully connected to MCP server: weather_tools\n";
const std::string REGISTERED =
    "\nConnecting to A2A server on port PORT...\n"
    "Discovering A2A agents...\n"
    "Discovered 1 A2A agents\n"
    "Registering A2A agent: StockAgent\n"
    "✅ Successfully registered A2A agent\n";
const std::string WEATHER_QUERY =
    "\n=== Testing MCP Weather Tool ===\n\nQuery: What's the weather forecast for tomorrow in London?\n";
const std::string STOCK_TEST =
    "\n=== Testing Stock Agent ===\n\nQuery: What is the current stock price of AAPL?\n"
    "✅ Response: AAPL is trading at the price get_stock_price just gave, in USD.\n";

TEST(hello_world_a2a_mcp_langgraph, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_mcp_langgraph"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(ports_named(run.out), CONNECTED + REGISTERED + WEATHER_QUERY +
                                      "✅ Response: Tomorrow in London: " + FORECAST + ".\n" + STOCK_TEST)
      << run;
}

TEST(stock_mcp, stock_card) {
  Served server(program_path("stock_mcp", "hello_world_stock_a2a_server"),
                {"--port", "0", "--model-url", closed_port_url()});
  ASSERT_FALSE(server.url.empty()) << server.err();
  const std::string port = server.url.substr(server.url.rfind(':') + 1);
  EXPECT_EQ(server.url, "http://0.0.0.0:" + port) << "every interface by default";
  EXPECT_THAT(log_messages(server.err()), ::testing::Contains("Starting StockAgent on http://0.0.0.0:0"));
  const ornil::a2a::AgentCard card = rt::run(ornil::a2a::fetch_agent_card("http://127.0.0.1:" + port));
  EXPECT_EQ(card.url, "http://0.0.0.0:" + port);
  EXPECT_EQ(card.capabilities.extras().get("tools"), rt::Value(true));
  ASSERT_EQ(card.skills.size(), 2U);
  EXPECT_EQ(card.skills[0].id, "get_stock_price");
  EXPECT_EQ(card.skills[1].id, "get_stock_news");
  const rt::Map& price = card.skills[0].extras().get("input_schema").as_map();
  const rt::Map& news = card.skills[1].extras().get("input_schema").as_map();
  EXPECT_EQ(price.get("title"), rt::Value("StockPriceInput"));
  EXPECT_EQ(price.get("required"), rt::Value::list({"symbol"}));
  EXPECT_FALSE(price.get("properties").as_map().contains("days"));
  EXPECT_TRUE(price.get("properties").as_map().get("symbol").as_map().contains("description"));
  EXPECT_TRUE(price.contains("description"));
  EXPECT_EQ(news.get("title"), rt::Value("StockNewsInput"));
  EXPECT_EQ(news.get("properties").as_map().get("days").as_map().get("default"), rt::Value(7));
}

// The program examples/run_offline runs in the foreground, among the runner's children.
pid_t runner_child(pid_t runner, const std::string& program) {
  const std::string task = std::to_string(runner);
  std::ifstream children("/proc/" + task + "/task/" + task + "/children");
  for (pid_t child; children >> child;) {
    std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    if (argv0.ends_with("/" + program)) return child;
  }
  return 0;
}

// Alone, through examples/run_offline, the stock server serves on loopback, as every server the
// runner starts: its own default is every interface. A host the reader gives is the one served on.
TEST(stock_mcp, run_offline_serves_it_on_loopback_unless_told_a_host) {
  const std::string program = "hello_world_stock_a2a_server";
  for (const auto& [given, host] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "127.0.0.1"}, {{"--host", "localhost"}, "localhost"}}) {
    SCOPED_TRACE(host);
    std::vector<std::string> args{program, "--port", "0"};
    args.insert(args.end(), given.begin(), given.end());
    ornil::testing::TempDir logs;
    ornil::testing::ChildOptions options;
    options.cwd = logs.path().string();
    options.env = reader_env({{"ORNIL_BUILD_DIR", ORNIL_BUILD_DIR}, {"DEMO_MODEL", std::nullopt}});
    options.stderr_file = (logs.path() / "stderr").string();
    ornil::testing::ChildProcess runner(std::string(ORNIL_SOURCE_DIR) + "/examples/run_offline", args,
                                        options);
    const std::string line = runner.read_line_within(std::chrono::seconds(60));
    // The server is stopped itself: the runner, ended by a signal, leaves its program running.
    const pid_t served = runner_child(runner.pid(), program);
    ASSERT_NE(served, 0) << line << "\n" << read_file(logs.path() / "stderr");
    const std::string prefix = "listening on http://" + host + ":";
    EXPECT_THAT(line, ::testing::StartsWith(prefix)) << read_file(logs.path() / "stderr");
    if (line.rfind(prefix, 0) == 0) {
      EXPECT_THAT(examples_local_test::listening_addresses(line.substr(prefix.size())),
                  ::testing::ElementsAre("0100007F"));
    }
    kill(served, SIGTERM);
    EXPECT_EQ(runner.wait(), 0) << read_file(logs.path() / "stderr");
  }
}

TEST(stock_mcp, one_server_down) {
  auto model = model_server("stock_mcp");
  ASSERT_FALSE(model->url.empty()) << model->err();
  Served stock(program_path("stock_mcp", "hello_world_stock_a2a_server"),
               {"--host", "127.0.0.1", "--port", "0", "--model-url", model->url});
  ASSERT_FALSE(stock.url.empty()) << stock.err();
  Served mcp(std::string(ORNIL_BUILD_DIR) + "/examples/mcp_servers/mcp_server_sse", {"--port", "0"});
  ASSERT_FALSE(mcp.url.empty()) << mcp.err();
  const std::string program = program_path("stock_mcp", "hello_world_a2a_mcp_langgraph");

  const OfflineRun no_mcp = run_direct(
      program, {"--mcp-url", closed_port_url() + "/sse", "--a2a-url", stock.url, "--model-url", model->url});
  EXPECT_EQ(no_mcp.status, 1) << no_mcp;
  EXPECT_THAT(ports_named(no_mcp.out),
              ::testing::StartsWith(CONNECTED + REGISTERED + WEATHER_QUERY +
                                    "❌ Error testing MCP weather tool: Agent 'IntegrationAgent': MCP tool "
                                    "initialization failed: "))
      << no_mcp;
  EXPECT_THAT(no_mcp.out, ::testing::EndsWith(STOCK_TEST)) << "the stock test still runs";

  const OfflineRun no_a2a =
      run_direct(program, {"--mcp-url", mcp.url, "--a2a-url", closed_port_url(), "--model-url", model->url});
  EXPECT_EQ(no_a2a.status, 1) << no_a2a;
  EXPECT_EQ(ports_named(no_a2a.out), CONNECTED +
                                         "\nConnecting to A2A server on port PORT...\n"
                                         "Discovering A2A agents...\n"
                                         "Discovered 0 A2A agents\n"
                                         "⚠️ No A2A agents discovered\n" +
                                         WEATHER_QUERY + "✅ Response: Tomorrow in London: " + FORECAST +
                                         ".\n\nSkipping Stock Agent tests - A2A server not connected\n")
      << no_a2a;
}

// One card at the well-known path of a loopback server.
LoopbackServer::Install serving_card(std::string card_json) {
  return [card = std::move(card_json)](rt::HttpServer& http, const std::string&) {
    http.route("GET", "/.well-known/agent.json",
               [card](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
                 co_return rt::HttpResponse{200, "", {{"Content-Type", "application/json"}}, card};
               });
  };
}

// The card a server serves, with its url replaced.
std::string card_pointing_at(const std::string& server, const std::string& url) {
  const rt::HttpResponse got =
      rt::run(rt::HttpClient().request(rt::HttpRequest("GET", server + "/.well-known/agent.json")));
  rt::Value card = rt::parse_json(got.body);
  card.as_map().set("url", url);
  return rt::dump_json(card);
}

// A stock exchange that fails after registration is the test's error, and the run exits 1:
// whether the card's address does not answer or the remote task fails.
TEST(stock_mcp, a_failed_stock_exchange_is_an_error) {
  auto model = model_server("stock_mcp");
  ASSERT_FALSE(model->url.empty()) << model->err();
  Served mcp(std::string(ORNIL_BUILD_DIR) + "/examples/mcp_servers/mcp_server_sse", {"--port", "0"});
  ASSERT_FALSE(mcp.url.empty()) << mcp.err();
  // The stock agent's own model refuses every request (at once: a 400 is not retried).
  ornil::testing::TempDir scripts;
  const std::string refusing = (scripts.path() / "refusing.json").string();
  std::ofstream(refusing) << R"({"rules": [{"reply": {"status": 400, "error": "the model is down"}}]})";
  Served refused_model(fake_path("fake_model_server"), {"--port", "0", "--script", refusing});
  ASSERT_FALSE(refused_model.url.empty()) << refused_model.err();
  Served stock(program_path("stock_mcp", "hello_world_stock_a2a_server"),
               {"--host", "127.0.0.1", "--port", "0", "--model-url", refused_model.url});
  ASSERT_FALSE(stock.url.empty()) << stock.err();
  const std::string closed = closed_port_url();
  const LoopbackServer elsewhere(serving_card(card_pointing_at(stock.url, closed)));

  struct Case {
    const char* what;
    std::string a2a_url;
    std::string failure;  // how the error line goes on after "the exchange failed: "
  };
  for (const Case& c : std::vector<Case>{
           {"the card's address does not answer", elsewhere.url,
            "connecting to " + closed.substr(7) + " failed: Connection refused\n"},
           {"the remote task fails", stock.url, "Remote agent task failed: "},
       }) {
    SCOPED_TRACE(c.what);
    const OfflineRun run =
        run_direct(program_path("stock_mcp", "hello_world_a2a_mcp_langgraph"),
                   {"--mcp-url", mcp.url, "--a2a-url", c.a2a_url, "--model-url", model->url});
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_THAT(ports_named(run.out),
                ::testing::StartsWith(
                    CONNECTED + REGISTERED + WEATHER_QUERY + "✅ Response: Tomorrow in London: " + FORECAST +
                    ".\n\n=== Testing Stock Agent ===\n\nQuery: What is the current "
                    "stock price of AAPL?\n❌ Error testing Stock Agent: the exchange failed: " +
                    c.failure))
        << run;
  }
}

}  // namespace
}  // namespace examples_a2a_test
