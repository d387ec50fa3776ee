// The LangGraph weather pair's shared values: the servers' agent names and their port (the rest
// is the weather pairs', ../weather.hpp).
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_weather_langgraph {

// hello_world_a2a_langgraph_server: a LangGraphAgent on a chat model.
inline constexpr const char* SERVER_AGENT_NAME = "WeatherAgent";
// hello_world_a2a_langgraph_server lm_invoker: a LangChainAgent on a model id.
inline constexpr const char* LM_INVOKER_SERVER_AGENT_NAME = "WeatherAgentLangChain";

inline constexpr std::uint16_t SERVER_PORT = 8001;

}  // namespace ornil_agents::examples::a2a_weather_langgraph
