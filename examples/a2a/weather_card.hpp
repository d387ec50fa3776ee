// The card every weather server of these examples publishes: its own name and description, the
// weather skill and the card tag "weather" (common/a2a_server.hpp fills in the url).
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

}  // namespace ornil_agents::examples::a2a_weather
