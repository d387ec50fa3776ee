// hello_world_a2a_with_metadata_langchain_server_lm_invoker: a currency agent served over A2A whose
// currency_exchange tool has a default configuration (the tenant premium_corp and its auth key);
// a request may carry its own in its metadata, {"tool_configs": {"currency_exchange": {"tenant_id":
// ..., "auth_key": ...}}}, which wins for that request only. The tenant decides the rate, so the
// answer shows which configuration converted.
//
//   examples/run_offline hello_world_a2a_with_metadata_langchain_server_lm_invoker   # scripted model
//
// Loads the nearest ".env" first (variables already set win). --host (default localhost) and
// --port (default 8885) as every example server takes them; --auth-key the default tenant's key
// (default the example key). The keys the tool accepts are its own setting
// (CURRENCY_EXCHANGE_EXPECTED_KEYS, examples/tools). The card's name is the LangChain weather
// server's, "Weather Agent LangChain".
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/tool_config/tool_config.hpp"
#include "examples/a2a/weather_langchain/weather_langchain.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/langchain_currency_exchange_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace tools = ornil_agents::examples::tools;
using namespace ornil_agents::examples::a2a_tool_config;
using ornil_agents::examples::a2a_weather_langchain::SERVER_AGENT_NAME;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_with_metadata_langchain_server_lm_invoker";

ornil::a2a::AgentCard currency_card() {
  return common::example_card(
      SERVER_AGENT_NAME, "A currency exchange agent that converts amounts at the calling tenant's rate",
      {common::card_skill(
          CURRENCY_TOOL, "Currency Exchange", "Provides current currency exchange information for cities.",
          {"What's the currency exchange in Tokyo?", "Get currency exchange for London"}, {CURRENCY_TOOL})},
      {CURRENCY_TOOL});
}

std::shared_ptr<agent::BaseAgent> currency_agent(const common::ModelChoice& models,
                                                 const std::string& auth_key) {
  common::InvokerModel model = models.invoker(AGENT_MODEL);
  agent::ReactAgentOptions options;
  options.name = "CurrencyAgent";
  options.instruction = "You are a currency exchange agent. Use the currency_exchange tool for conversions.";
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  options.tools = rt::Value::list({rt::Value(std::make_shared<tools::CurrencyExchangeTool>())});
  options.tool_configs = rt::Value::map(
      {{CURRENCY_TOOL, rt::Value::map({{"tenant_id", DEFAULT_TENANT}, {"auth_key", auth_key}})}});
  return agent::make_agent<agent::LangGraphReactAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Runs the currency exchange A2A server: a default tenant for its currency tool, and a request's own "
      "tool_configs metadata winning for that request."};
  std::string auth_key = DEFAULT_AUTH_KEY;
  app.add_option("--auth-key", auth_key, "The default tenant's (premium_corp) key for the currency tool.");
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "Runs the currency exchange A2A server.",
        [&] {
          ornil_agents::utils::load_local_env(false);
          models.require_keys({AGENT_MODEL});
        },
        {SERVER_AGENT_NAME, currency_card, [&] { return currency_agent(models, auth_key); }}}});
}
