// The memory coordinator pair's shared values: the server's agent name and port.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_memory_coordinator {

inline constexpr const char* SERVER_AGENT_NAME = "Mem0CoordinatorAgent";
inline constexpr std::uint16_t SERVER_PORT = 8002;

}  // namespace ornil_agents::examples::a2a_memory_coordinator
