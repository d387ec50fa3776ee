// What the weather pairs share: the card every weather server publishes (its own name and
// description, the weather skill and the card tag "weather"; common/a2a_server.hpp fills in the
// url), the servers' instruction, the question the clients ask and the LangChain and LangGraph
// clients' instruction.
#pragma once

#include <string>
#include <utility>

#include "examples/common/a2a_server.hpp"

namespace ornil_agents::examples::a2a_weather {

inline ornil::a2a::AgentCard weather_card(std::string name, std::string description) {
  return common::example_card(
      std::move(name), std::move(description),
      {common::card_skill("weather", "Weather Lookup", "Provides current weather information for cities.",
                          {"What's the weather in Tokyo?", "Get weather for London"}, {"weather"})},
      {"weather"});
}

// The servers' instruction with its line break and eight spaces; the LangGraph server's own is one
// line.
inline constexpr const char* WEATHER_INSTRUCTION =
    "You are a weather agent that provides weather information for cities.\n"
    "        Always use the weather_tool for looking up weather data. Format your responses clearly and "
    "professionally.";

inline constexpr const char* QUERY = "What is the weather in Jakarta?";

// The LangChain and LangGraph clients' instruction, with its line break and eight spaces.
inline constexpr const char* CLIENT_INSTRUCTION =
    "You are a helpful assistant that can help with various tasks\n"
    "        by delegating to specialized agents.";

}  // namespace ornil_agents::examples::a2a_weather
