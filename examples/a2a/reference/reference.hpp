// The reference pair's shared values: the coordinator's agent name and the server's port.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_reference {

// hello_world_a2a_langchain_reference_server: the published coordinator.
inline constexpr const char* SERVER_AGENT_NAME = "Mock Retrieval Tool and Google Search Tool Server";
inline constexpr std::uint16_t SERVER_PORT = 8455;

}  // namespace ornil_agents::examples::a2a_reference
