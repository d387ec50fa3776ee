// Generic constants of the agent components.
#pragma once

#include <cstdint>
#include <string>

namespace ornil_agents {

// The absolute path of the package's own directory (where this header lies), fixed once at load.
extern const std::string BASE_DIR;

inline constexpr int64_t DEFAULT_AGENT_TIMEOUT = 120;
inline constexpr int64_t LAST_N_CHATS = 10;
inline constexpr int64_t MAX_MEMORY_TOKENS = 32000;
// Characters kept of a text when a preview of it is logged.
inline constexpr int64_t TEXT_PREVIEW_LENGTH = 50;

}  // namespace ornil_agents
