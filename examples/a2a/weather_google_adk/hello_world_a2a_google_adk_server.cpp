// hello_world_a2a_google_adk_server: an agent-kit weather agent ("GoogleADKWeatherAgent" on
// "gemini-2.0-flash", with get_weather) served over A2A.
//
//   examples/run_offline hello_world_a2a_google_adk_server     # on the scripted model server
//
// --host (default localhost) and --port (default 8002) as every example server takes them
// (examples/common/a2a_server.hpp); the model needs GOOGLE_API_KEY (--model MODEL or $DEMO_MODEL
// for another, its provider's key).
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/weather.hpp"
#include "examples/a2a/weather_google_adk/weather_google_adk.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/adk_weather_tool.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
using namespace ornil_agents::examples::a2a_weather_google_adk;
using ornil_agents::examples::a2a_weather::weather_card;
using ornil_agents::examples::a2a_weather::WEATHER_INSTRUCTION;
using ornil_agents::examples::tools::adk_weather_tool::weather_tool;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_google_adk_server";

std::shared_ptr<agent::BaseAgent> weather_agent(const common::ModelChoice& models) {
  agent::GoogleADKAgentOptions options;
  options.name = SERVER_AGENT_NAME;
  options.instruction = WEATHER_INSTRUCTION;
  options.model = models.kit_model(KIT_MODEL);
  options.description = "A weather agent that provides weather information for cities.";
  options.tools = rt::Value::list({rt::Value(weather_tool())});
  return std::make_shared<agent::GoogleADKAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the Google ADK Weather A2A server."};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "Runs the Google ADK Weather A2A server.",
        [&] { models.require_kit_keys({KIT_MODEL}); },
        {SERVER_AGENT_NAME,
         [] {
           return weather_card(
               SERVER_AGENT_NAME,
               "A weather agent based on Google ADK that provides weather information for cities.");
         },
         [&] { return weather_agent(models); }}}});
}
