// hello_world_a2a_langchain_server: a LangChain weather agent with weather_tool served over A2A;
// the members:
//
//   hello_world_a2a_langchain_server [plain]     "Weather Agent LangChain", ChatOpenAI "gpt-4.1" at temperature 0
//   hello_world_a2a_langchain_server lm_invoker  "WeatherAgentLangChain", the model id "openai/gpt-4o"
//
//   examples/run_offline hello_world_a2a_langchain_server     # on the scripted model server
//
// --host (default localhost) and --port (default 8001) as every example server takes them
// (examples/common/a2a_server.hpp); the model needs OPENAI_API_KEY (--model MODEL or $DEMO_MODEL
// for another). The answer is sent whole: no token streaming.
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/weather.hpp"
#include "examples/a2a/weather_langchain/weather_langchain.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/langchain_weather_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/inference/chat_openai.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_weather_langchain;
using ornil_agents::examples::a2a_weather::weather_card;
using ornil_agents::examples::a2a_weather::WEATHER_INSTRUCTION;
using ornil_agents::examples::tools::langchain_weather_tool::weather_tool;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langchain_server";
constexpr const char* CHAT_MODEL = "openai/gpt-4.1";    // ChatOpenAI "gpt-4.1"
constexpr const char* INVOKER_MODEL = "openai/gpt-4o";  // built into a model invoker
constexpr const char* DESCRIPTION = "A weather agent that provides weather information for cities";

std::shared_ptr<agent::BaseAgent> weather_agent(std::string name, agent::ModelArgument model,
                                                agent::ConfigArgument config) {
  agent::ReactAgentOptions options;
  options.name = std::move(name);
  options.instruction = WEATHER_INSTRUCTION;
  options.model = std::move(model);
  options.config = std::move(config);
  options.tools = rt::Value::list({rt::Value(weather_tool())});
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

std::shared_ptr<ornil::lc::BaseChatModel> chat_model(const common::ModelChoice& models) {
  ornil_inference::ChatOpenAISettings settings = models.chat_openai(CHAT_MODEL);
  settings.hyperparameters.set("temperature", 0);
  return std::make_shared<ornil_inference::ChatOpenAI>(std::move(settings));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the LangChain Weather A2A server."};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "Runs the LangChain Weather A2A server. (a chat model)",
        [&] { models.chat_openai(CHAT_MODEL); },
        {SERVER_AGENT_NAME, [] { return weather_card(SERVER_AGENT_NAME, DESCRIPTION); },
         [&] { return weather_agent(SERVER_AGENT_NAME, chat_model(models), nullptr); }}},
       {"lm_invoker",
        "Runs the LangChain Weather A2A server. (a model id)",
        [&] { models.require_keys({INVOKER_MODEL}); },
        {LM_INVOKER_SERVER_AGENT_NAME, [] { return weather_card(LM_INVOKER_SERVER_AGENT_NAME, DESCRIPTION); },
         [&] {
           common::InvokerModel model = models.invoker(INVOKER_MODEL);
           return weather_agent(LM_INVOKER_SERVER_AGENT_NAME, std::move(model.id), std::move(model.config));
         }}}});
}
