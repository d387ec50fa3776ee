// The Google ADK weather pair's shared values: the server's agent name, port and model, and the
// clients' one-line instruction (the question is the weather pairs', ../weather.hpp).
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_weather_google_adk {

// hello_world_a2a_google_adk_server: an agent-kit agent with get_weather.
inline constexpr const char* SERVER_AGENT_NAME = "GoogleADKWeatherAgent";
inline constexpr std::uint16_t SERVER_PORT = 8002;
inline constexpr const char* KIT_MODEL = "gemini-2.0-flash";
inline constexpr const char* CLIENT_INSTRUCTION =
    "You are a helpful assistant that can help with various tasks by delegating to specialized agents.";

}  // namespace ornil_agents::examples::a2a_weather_google_adk
