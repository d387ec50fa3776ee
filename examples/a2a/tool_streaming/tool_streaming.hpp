// The tool-streaming pair's shared values: the server's agent name and port, the streaming tool's
// day-first time format.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_tool_streaming {

// hello_world_a2a_langgraph_server_tool_streaming: a LangChainAgent whose one tool is an agent.
inline constexpr const char* SERVER_AGENT_NAME = "TimeWeatherAgentLangGraph";
inline constexpr std::uint16_t SERVER_PORT = 8003;
// The agent's configuration of langgraph_streaming_tool: day first.
inline constexpr const char* TIME_FORMAT = "%d-%m-%Y %H:%M:%S";

}  // namespace ornil_agents::examples::a2a_tool_streaming
