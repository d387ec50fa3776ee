// The stock and MCP pair: through examples/run_offline the combined example prints its fourteen
// lines in order, the weather answer carrying the MCP tool's forecast and the stock answer naming
// AAPL; the stock card gives each skill its tool's argument schema and names every interface by
// default; with one server down the other's test still runs and the run exits 1; a failed stock
// exchange is an error, not a response.
#include <gmock/gmock.h>

#include <chrono>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "examples/a2a/tests/a2a_examples.hpp"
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

// One card at the well-known path of a loopback server on a thread of its own, until destroyed.
class CardServer {
 public:
  explicit CardServer(std::string card_json) : http_(io_.get_executor()) {
    http_.route("GET", "/.well-known/agent.json",
                [card = std::move(card_json)](
                    const rt::HttpServerRequest&) -> boost::asio::awaitable<rt::HttpResponse> {
                  co_return rt::HttpResponse{200, "", {{"Content-Type", "application/json"}}, card};
                });
    url = "http://127.0.0.1:" + std::to_string(http_.start());
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CardServer() {
    boost::asio::co_spawn(io_, http_.stop(std::chrono::milliseconds(100)), boost::asio::use_future).wait();
    work_.reset();
    thread_.join();
  }

  std::string url;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  rt::HttpServer http_;
  std::thread thread_;
};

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
  CardServer elsewhere(card_pointing_at(stock.url, closed));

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
