// The Langflow pair's shared values: the server's agent name and port.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_langflow {

// hello_world_a2a_langflow_server: the published LangflowAgent.
inline constexpr const char* SERVER_AGENT_NAME = "LangflowA2AServer";
inline constexpr std::uint16_t SERVER_PORT = 8787;

}  // namespace ornil_agents::examples::a2a_langflow
