// The tool-output storage pair's shared values: the server's agent name and port, and the prefix
// of its stored outputs' object keys.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_tool_output {

inline constexpr const char* SERVER_AGENT_NAME = "DataVisualizationAgent";
inline constexpr std::uint16_t SERVER_PORT = 8885;
// Every stored output is the object "test_prefix/<thread id>:<call id>".
inline constexpr const char* OBJECT_PREFIX = "test_prefix";

}  // namespace ornil_agents::examples::a2a_tool_output
