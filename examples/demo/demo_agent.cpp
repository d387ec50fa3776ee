/*
 * Builds the two descriptions of the weather agent: the options it is constructed from and the
 * card that presents it to A2A clients. Both are filled with fixed texts on each call and share no
 * state, so the name and description they have in common are written out twice and must be changed
 * together.
 */
#include "examples/demo/demo_agent.hpp"

#include <utility>
#include <vector>

#include "examples/demo/demo_tools.hpp"

namespace demo {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;

ornil_agents::agent::ReactAgentOptions demo_agent_options() {
  ornil_agents::agent::ReactAgentOptions options;
  options.name = "weather_agent";
  options.description = "Tells the weather and the local time of a city.";
  // The tool names in this text must match those the tools are registered under in demo_tools.cpp.
  options.instruction =
      "You answer questions about the weather and the local time of cities. Use get_weather for the "
      "weather and get_local_time for the time, then answer in one short sentence.";
  // The options take their tools as a single value, so each tool is wrapped and the list wrapped
  // again.
  rt::List tools;
  for (const ornil::lc::ToolPtr& tool : demo_tools()) tools.push_back(rt::Value(tool));
  options.tools = rt::Value(std::move(tools));
  options.enable_a2a_token_streaming = true;
  return options;
}

a2a::AgentCard demo_card(std::string url) {
  a2a::AgentCard card;
  card.name = "weather_agent";
  card.description = "Tells the weather and the local time of a city.";
  card.url = std::move(url);
  card.version = "1.0.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  a2a::AgentSkill skill;
  skill.id = "weather";
  skill.name = "Weather and local time";
  skill.description = "The current weather and local time of a city.";
  skill.tags = {"weather", "time"};
  skill.examples = std::vector<std::string>{"What is the weather in Paris?", "What time is it in Tokyo?"};
  card.skills = {skill};
  return card;
}

}  // namespace demo
