// The three-level hierarchy pair's shared values: the coordinator's name, the server's port and the
// program the clients' hint lines name.
#pragma once

#include <cstdint>

namespace ornil_agents::examples::a2a_hierarchy {

inline constexpr const char* SERVER_AGENT_NAME = "HierarchicalCoordinator";
inline constexpr std::uint16_t SERVER_PORT = 8888;
inline constexpr const char* SERVER_PROGRAM = "hello_world_a2a_three_level_agent_hierarchy_server";

}  // namespace ornil_agents::examples::a2a_hierarchy
