// The LangChain weather pair's shared values: the servers' agent names (another example reads the
// plain server's), their port, the question and the clients' instruction.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_weather_langchain {

// hello_world_a2a_langchain_server: a LangChainAgent on a chat model.
inline constexpr const char* SERVER_AGENT_NAME = "Weather Agent LangChain";
// hello_world_a2a_langchain_server lm_invoker: a LangChainAgent on a model id.
inline constexpr const char* LM_INVOKER_SERVER_AGENT_NAME = "WeatherAgentLangChain";

inline constexpr std::uint16_t SERVER_PORT = 8001;
inline constexpr const char* QUERY = "What is the weather in Jakarta?";
inline constexpr const char* CLIENT_INSTRUCTION =
    "You are a helpful assistant that can help with various tasks\n"
    "        by delegating to specialized agents.";

}  // namespace ornil_agents::examples::a2a_weather_langchain
