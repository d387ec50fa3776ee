// hello_world_stock_a2a_server: "StockAgent", a LangGraphAgent with get_stock_price and
// get_stock_news (mock quotes and headlines), served over A2A. Its card lists each tool as a skill
// carrying the tool's argument schema as "input_schema", and the capability "tools".
//
//   examples/run_offline hello_world_stock_a2a_server     # on the scripted model server
//
// --host defaults to "0.0.0.0": the server listens on every interface, unauthenticated, and its
// card names "0.0.0.0" unless --host is given; --port defaults to 8002. The model (ChatOpenAI
// "gpt-4.1" at temperature 0) needs OPENAI_API_KEY (--model MODEL or $DEMO_MODEL for another).
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/stock_mcp/stock_mcp.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/stock_tools.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace tools = ornil_agents::examples::tools;
using namespace ornil_agents::examples::a2a_stock_mcp;

namespace {

constexpr const char* PROGRAM = "hello_world_stock_a2a_server";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";

// A card skill that also gives the tool's argument schema.
ornil::a2a::AgentSkill schema_skill(std::string id, std::string name, std::string description,
                                    std::vector<std::string> examples, std::vector<std::string> tags,
                                    const ornil::lc::ToolSchema& schema) {
  ornil::a2a::AgentSkill skill = common::card_skill(std::move(id), std::move(name), std::move(description),
                                                    std::move(examples), std::move(tags));
  skill.extras().set("input_schema", rt::Value(schema.json_schema()));
  return skill;
}

ornil::a2a::AgentCard stock_card() {
  ornil::a2a::AgentCard card = common::example_card(
      SERVER_AGENT_NAME, "Provides stock market information including prices and news.",
      {schema_skill("get_stock_price", "Get Stock Price",
                    "Retrieves the current stock price and performance data for a given symbol.",
                    {"What's the price of AAPL?", "Stock price for MSFT"}, {"finance", "stocks", "price"},
                    tools::stock_price_input_schema()),
       schema_skill("get_stock_news", "Get Stock News",
                    "Fetches recent news articles for a specified stock symbol.",
                    {"Latest news for GOOGL", "Stock news for TSLA over last 3 days"},
                    {"finance", "stocks", "news"}, tools::stock_news_input_schema())},
      {"finance", "stocks"});
  card.capabilities.extras().set("tools", true);
  return card;
}

std::shared_ptr<agent::BaseAgent> stock_agent(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  agent::ReactAgentOptions options;
  options.name = SERVER_AGENT_NAME;
  options.instruction =
      "You are a Stock Agent. You can get stock prices and news. Use your tools to answer user queries.";
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings)));
  options.tools = rt::Value::list({rt::Value(tools::get_stock_price()), rt::Value(tools::get_stock_news())});
  options.kwargs = rt::Map{{"verbose", true}};  // accepted, and of no effect
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the StockAgent A2A server (on every interface by default, unauthenticated)."};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(app, argc, argv, PROGRAM, {.host = "0.0.0.0", .port = SERVER_PORT},
                                {{"plain",
                                  "Runs the StockAgent A2A server.",
                                  [&] { models.chat_openai(CHAT_MODEL); },
                                  {SERVER_AGENT_NAME, stock_card, [&] { return stock_agent(models); }}}});
}
