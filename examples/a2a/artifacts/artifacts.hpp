// The artifact pair's shared values: the server's agent name and port.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_artifacts {

inline constexpr const char* SERVER_AGENT_NAME = "ArtifactAgent";
inline constexpr std::uint16_t SERVER_PORT = 8999;

}  // namespace ornil_agents::examples::a2a_artifacts
