// hello_world_a2a_langgraph_server_tool_streaming: a time and weather agent served over A2A whose
// one tool, langgraph_streaming_tool, is itself an agent (with time_tool and weather_tool); the
// inner agent's steps reach the client as the published agent's own. The agent configures the
// tool with a day-first time format ("%d-%m-%Y %H:%M:%S"), which the tool puts in front of every
// query it passes on; a request's own "tool_configs" entry for the tool wins for that request.
//
//   examples/run_offline hello_world_a2a_langgraph_server_tool_streaming   # on the scripted model
//
// Loads the nearest ".env" first (variables already set win), so DEFAULT_MODEL (the inner agent's
// model, default "openai/gpt-4o") and OPENAI_API_KEY may come from there. --host (default
// localhost) and --port (default 8003) as every example server takes them. Token streaming stays
// off.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "examples/a2a/tool_streaming/tool_streaming.hpp"
#include "examples/common/a2a_server.hpp"
#include "examples/common/members.hpp"
#include "examples/common/model_choice.hpp"
#include "examples/tools/langgraph_streaming_tool.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/env_loader.hpp"
#include "platform/inference/chat_openai.hpp"

namespace rt = ornil::rt;
namespace agent = ornil_agents::agent;
namespace common = ornil_agents::examples::common;
namespace tools = ornil_agents::examples::tools;
using namespace ornil_agents::examples::a2a_tool_streaming;

namespace {

constexpr const char* PROGRAM = "hello_world_a2a_langgraph_server_tool_streaming";
constexpr const char* AGENT_MODEL = "openai/gpt-4.1";

constexpr const char* INSTRUCTION = R"(You are a helpful time and weather assistant.

You can provide current time information and weather forecasts.

You have access to a specialized LangGraph agent that can:
- Get the current time and date in various formats
- Provide weather information for specific cities (Jakarta, Singapore, Tokyo, London, New York)
- Handle combined time and weather queries

When given a task:
1. Use the langgraph_streaming_tool to execute time and weather queries
2. Be specific about what information is requested
3. Provide clear, formatted responses about the time or weather information
4. For weather queries, specify the city name clearly

Always use the agent wrapper tool for time and weather requests. Format your responses clearly and professionally.)";

// The inner agent's model id as the tool takes it by default: DEFAULT_MODEL, else openai/gpt-4o.
std::string inner_model_id() {
  const char* chosen = std::getenv("DEFAULT_MODEL");
  return chosen != nullptr && *chosen != '\0' ? chosen : std::string(tools::FALLBACK_INNER_MODEL);
}

ornil::a2a::AgentCard time_weather_card() {
  return common::example_card(
      SERVER_AGENT_NAME,
      "A time and weather agent that can provide current time information and weather data for specific "
      "cities",
      {common::card_skill("time_queries", "Time Information",
                          "Provides current time and date information in various formats.",
                          {"What time is it now?", "Get the current date and time",
                           "Show me the time in ISO format", "What's the current timestamp?"},
                          {"time", "date", "timestamp"}),
       common::card_skill("weather_info", "Weather Information",
                          "Provides weather information for specific cities.",
                          {"What's the weather in Jakarta?", "Weather in Tokyo and Singapore",
                           "Check weather for New York", "Get weather for London"},
                          {"weather", "city", "location"}),
       common::card_skill("combined_queries", "Time and Weather Combined",
                          "Handles queries that combine both time and weather information.",
                          {"What time is it and what's the weather in Jakarta?",
                           "Current time and weather in Tokyo", "Tell me the time and weather for Singapore"},
                          {"time", "weather", "combined"})},
      {"time", "weather", "assistant"});
}

// Offline the inner agent runs on the scripted server too, as a chat model of the tool's default
// model; otherwise the chosen model, else the tool's own default.
std::shared_ptr<tools::LangGraphStreamingTool> streaming_tool(const common::ModelChoice& models) {
  if (models.offline())
    return std::make_shared<tools::LangGraphStreamingTool>(std::shared_ptr<ornil::lc::BaseChatModel>(
        std::make_shared<ornil_inference::ChatOpenAI>(models.chat_openai(tools::FALLBACK_INNER_MODEL))));
  const std::string chosen = models.model_id("");
  if (!chosen.empty()) return std::make_shared<tools::LangGraphStreamingTool>(chosen);
  return std::make_shared<tools::LangGraphStreamingTool>();
}

std::shared_ptr<agent::BaseAgent> time_weather_agent(const common::ModelChoice& models) {
  auto tool = streaming_tool(models);
  common::InvokerModel model = models.invoker(AGENT_MODEL);
  agent::ReactAgentOptions options;
  options.name = SERVER_AGENT_NAME;
  options.instruction = INSTRUCTION;
  options.model = std::move(model.id);
  options.config = std::move(model.config);
  options.tools = rt::Value::list({rt::Value(std::move(tool))});
  options.tool_configs =
      rt::Value::map({{"langgraph_streaming_tool", rt::Value::map({{"time_format", TIME_FORMAT}})}});
  return agent::make_agent<agent::LangChainAgent>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the LangGraph Agent Wrapper A2A server."};
  common::ModelChoice models;
  models.add_options(app);
  return common::run_a2a_server(
      app, argc, argv, PROGRAM, {.port = SERVER_PORT},
      {{"plain",
        "Runs the LangGraph Agent Wrapper A2A server.",
        [&] {
          // Before the keys are checked: a key or DEFAULT_MODEL may come from it.
          ornil_agents::utils::load_local_env(false);
          models.require_keys({AGENT_MODEL, inner_model_id()});
        },
        {SERVER_AGENT_NAME, time_weather_card, [&] { return time_weather_agent(models); }}}});
}
