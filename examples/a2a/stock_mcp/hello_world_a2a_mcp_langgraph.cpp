// hello_world_a2a_mcp_langgraph: one LangGraph agent ("IntegrationAgent", ChatOpenAI "gpt-4.1")
// taking tools from two kinds of server at once: the example SSE MCP server's weather forecast
// (registered as "weather_tools", connected on the agent's first run) and the stock A2A server's
// "StockAgent" (discovered and registered as a tool). It reports each connection, then asks the
// weather through the agent's own run and sends the StockAgent tool's exchange directly with a
// stock question, its reply's status telling an answer from a failure.
//
//   examples/run_offline hello_world_a2a_mcp_langgraph    # both servers and the model offline
//
// --mcp-url (default http://localhost:8000/sse) and --a2a-url (default http://localhost:8002) name
// the two servers; the port lines show their ports. A server that is not there is reported and its
// test fails or is skipped; the rest still runs. A stock exchange that failed (the agent not
// reached, its task failed) prints "❌ Error testing Stock Agent: the exchange failed: ...". Exit
// status 0 only when both tests answered; 1 when one failed or was skipped (after every line), or
// no server could be used at all.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/a2a/stock_mcp/stock_mcp.hpp"
#include "examples/common/a2a_client.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/common/program.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/terminal_text.hpp"
#include "runtime/value/errors.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_stock_mcp;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_mcp_langgraph";
constexpr const char* MODEL_NAME = "openai/gpt-4.1";
constexpr const char* A2A_AGENT_NAME = SERVER_AGENT_NAME;
constexpr const char* MCP_AGENT_NAME = "weather_tools";
constexpr const char* WEATHER_QUERY = "What's the weather forecast for tomorrow in London?";
constexpr const char* STOCK_QUERY_SHOWN = "What is the current stock price of AAPL?";
constexpr const char* STOCK_QUERY_SENT = "Get current stock price for AAPL";

constexpr const char* INSTRUCTION =
    "You are a helpful assistant that can use various tools.\n"
    "        For stock-related queries (price, news, etc.), use the StockAgent tool.\n"
    "        For weather-related queries, use the get_weather_forecast tool.\n"
    "        Choose the appropriate tool based on the user's request.";

using Agent = std::shared_ptr<agent::LangGraphAgent>;

struct Servers {
  std::string mcp_url;
  std::string a2a_url;
};

// The text of the ordinary error being handled, as it is printed: it may quote a server, so its
// control characters are shown escaped. Cancellation passes.
std::string caught_text() { return rt::terminal_block(rt::error_text(rt::current_ordinary_error())); }

Agent create_agent(const common::ModelChoice& models) {
  std::cout << "\nCreating LangGraphAgent..." << std::endl;
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(MODEL_NAME);
  settings.hyperparameters.set("temperature", 0);
  agent::ReactAgentOptions options;
  options.name = "IntegrationAgent";
  options.instruction = INSTRUCTION;
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings)));
  options.tools = rt::Value::list({});
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

// Registers the MCP server; nothing connects until the agent's first run.
bool connect_to_mcp_server(const Agent& integration, const std::string& url) {
  std::cout << "\nConnecting to MCP server on port " << rt::parse_http_url(url).port << "..." << std::endl;
  try {
    integration->add_mcp_server(
        rt::Map{{MCP_AGENT_NAME, rt::Value::map({{"url", url}, {"transport", "sse"}, {"api_key", ""}})}});
    std::cout << "✅ Successfully connected to MCP server: " << MCP_AGENT_NAME << std::endl;
    return true;
  } catch (...) {
    std::cout << "⚠️ Failed to connect to MCP server: " << caught_text()
              << "\nContinuing without MCP tools..." << std::endl;
    return false;
  }
}

bool connect_to_a2a_server(const Agent& integration, const std::string& url) {
  std::cout << "\nConnecting to A2A server on port " << rt::parse_http_url(url).port << "..." << std::endl;
  try {
    std::cout << "Discovering A2A agents..." << std::endl;
    std::vector<ornil::a2a::AgentCard> cards = common::discover(url).cards;
    std::cout << "Discovered " << cards.size() << " A2A agents" << std::endl;
    if (cards.empty()) {
      std::cout << "⚠️ No A2A agents discovered" << std::endl;
      return false;
    }
    std::cout << "Registering A2A agent: " << rt::terminal_line(cards.front().name) << std::endl;
    integration->register_a2a_agents(std::move(cards));
    std::cout << "✅ Successfully registered A2A agent" << std::endl;
    return true;
  } catch (...) {
    std::cout << "⚠️ Failed to connect to A2A server: " << caught_text()
              << "\nContinuing without A2A tools..." << std::endl;
    return false;
  }
}

// Whether the weather question was answered.
rt::Awaitable<bool> test_mcp_weather_tool(Agent integration) {
  std::cout << "\n=== Testing MCP Weather Tool ===\n\nQuery: " << WEATHER_QUERY << std::endl;
  std::optional<std::string> failure;
  try {
    const rt::Map result = co_await integration->arun(WEATHER_QUERY, {});
    const rt::Value* output = result.find("output");
    std::cout << "✅ Response: " << (output != nullptr ? rt::terminal_block(output->str()) : "No output")
              << std::endl;
  } catch (...) {
    failure = caught_text();
  }
  if (failure) std::cout << "❌ Error testing MCP weather tool: " << *failure << std::endl;
  co_return !failure;
}

// The card the StockAgent tool was made from.
const ornil::a2a::AgentCard* stock_card(const Agent& integration) {
  if (!integration->a2a_tool_manager) return nullptr;
  for (const ornil::a2a::AgentCard& card : integration->a2a_tool_manager->registered_agents)
    if (card.name == A2A_AGENT_NAME) return &card;
  return nullptr;
}

// Whether the StockAgent answered. The tool gives a model the reply's text only, a failed exchange
// as text too, so the test sends the tool's exchange itself (its card and its query, through the
// same connector) and reads the reply's status: an error reply or a task that did not complete is a
// failure, whatever its text says.
rt::Awaitable<bool> test_stock_agent(Agent integration) {
  std::cout << "\n=== Testing Stock Agent ===" << std::endl;
  bool registered = false;
  for (const ornil::lc::ToolPtr& tool : integration->resolved_tools)
    registered = registered || tool->name == A2A_AGENT_NAME;
  const ornil::a2a::AgentCard* card = stock_card(integration);
  if (!registered || card == nullptr) {
    std::cout << "⚠️ StockAgent tool not found in agent's tools" << std::endl;
    co_return false;
  }
  std::cout << "\nQuery: " << STOCK_QUERY_SHOWN << std::endl;
  std::optional<std::string> failure;
  rt::Map reply;
  try {
    reply = co_await integration->asend_to_agent(*card, rt::Value(STOCK_QUERY_SENT));
  } catch (...) {
    failure = caught_text();
    std::cerr << PROGRAM << ": the StockAgent exchange raised: " << *failure << std::endl;
  }
  if (!failure) {
    try {
      common::require_completed(reply);
      std::cout << "✅ Response: " << rt::terminal_block(reply.get("content").str()) << std::endl;
    } catch (...) {
      failure = caught_text();
    }
  }
  if (failure) std::cout << "❌ Error testing Stock Agent: " << *failure << std::endl;
  co_return !failure;
}

rt::Awaitable<void> amain(Agent integration, Servers servers) {
  const bool mcp = connect_to_mcp_server(integration, servers.mcp_url);
  const bool a2a = connect_to_a2a_server(integration, servers.a2a_url);
  if (!mcp && !a2a) {
    std::cout << "❌ Error: Could not connect to any servers. Exiting..." << std::endl;
    throw rt::RuntimeError("no server could be used");
  }
  bool answered = true;
  if (mcp) {
    answered = co_await test_mcp_weather_tool(integration) && answered;
  } else {
    std::cout << "\nSkipping MCP weather tool tests - MCP server not connected" << std::endl;
    answered = false;
  }
  if (a2a) {
    answered = co_await test_stock_agent(integration) && answered;
  } else {
    std::cout << "\nSkipping Stock Agent tests - A2A server not connected" << std::endl;
    answered = false;
  }
  if (!answered) throw rt::RuntimeError("a test failed or was skipped");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"One LangGraph agent using an MCP server's tools and a remote A2A agent as a tool."};
  Servers servers{.mcp_url = "http://localhost:" + std::to_string(MCP_SERVER_PORT) + "/sse",
                  .a2a_url = common::local_url(SERVER_PORT)};
  app.add_option("--mcp-url", servers.mcp_url, "The example SSE MCP server's address.");
  app.add_option("--a2a-url", servers.a2a_url, "The stock A2A server's address.");
  common::ModelChoice models;
  models.add_options(app);
  return common::run_member(
      app, argc, argv, PROGRAM,
      {{"plain", "the MCP weather tool through a run, the StockAgent tool called directly",
        [&] { models.chat_openai(MODEL_NAME); }, [&] { rt::run(amain(create_agent(models), servers)); }}});
}
