// hello_world_a2a_langgraph_server: a weather agent with weather_tool served over A2A, streaming its
// answer token by token; the members:
//
//   hello_world_a2a_langgraph_server [plain]     "WeatherAgent", a LangGraphAgent on ChatOpenAI "gpt-4.1"
//   hello_world_a2a_langgraph_server lm_invoker  "WeatherAgentLangChain", a LangChainAgent on "openai/gpt-4o"
//
//   examples/run_offline hello_world_a2a_langgraph_server     # on the scripted model server
//
// --host (default localhost) and --port (default 8001) as every example server takes them
// (examples/common/a2a_server.hpp); the model needs OPENAI_API_KEY (--model MODEL or $DEMO_MODEL
// for another). The plain member's tokens come from the graph's message stream, the lm_invoker's
// from the model invoker's events.
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/weather.hpp"
#include "examples/a2a/weather_langgraph/weather_langgraph.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/langchain_weather_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_weather_langgraph;
using ornil_agents::examples::a2a_weather::weather_card;
namespace a2a_weather = ornil_agents::examples::a2a_weather;
using ornil_agents::examples::tools::langchain_weather_tool::weather_tool;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_server";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";    // ChatOpenAI "gpt-4.1"
constexpr const char* INVOKER_MODEL = "openai/gpt-4o";  // built into a model invoker

std::shared_ptr<agent::BaseAgent> langgraph_weather_agent(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  agent::ReactAgentOptions options;
  options.name = SERVER_AGENT_NAME;
  options.instruction =
      "You are a weather agent that provides weather information for cities. Always use the weather_tool "
      "for looking up weather data. Format your responses clearly and professionally.";
  options.model = std::shared_ptr<ornil::lc::BaseChatModel>(
      std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings)));
  options.tools = rt::Value::list({rt::Value(weather_tool())});
  options.enable_a2a_token_streaming = true;
  return agent::make_agent<agent::LangGraphAgent>(std::move(options));
}

std::shared_ptr<agent::BaseAgent> langchain_weather_agent(const common::ModelChoice& models) {
  common::InvokerModel model = models.invoker(INVOKER_MODEL);
  agent::ReactAgentOptions options;
  options.name = LM_INVOKER_SERVER_AGENT_NAME;
  options.instruction = a2a_weather::WEATHER_INSTRUCTION;
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  options.tools = rt::Value::list({rt::Value(weather_tool())});
  options.enable_a2a_token_streaming = true;
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the LangGraph Weather A2A server."};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "Runs the LangGraph Weather A2A server.",
        [&] { models.chat_openai(CHAT_MODEL); },
        {SERVER_AGENT_NAME,
         [] {
           return weather_card(SERVER_AGENT_NAME,
                               "A weather agent that provides weather information for cities.");
         },
         [&] { return langgraph_weather_agent(models); }}},
       {"lm_invoker",
        "Runs the LangChain Weather A2A server.",
        [&] { models.require_keys({INVOKER_MODEL}); },
        {LM_INVOKER_SERVER_AGENT_NAME,
         [] {
           return weather_card(LM_INVOKER_SERVER_AGENT_NAME,
                               "A weather agent that provides weather information for cities");
         },
         [&] { return langchain_weather_agent(models); }}}});
}
