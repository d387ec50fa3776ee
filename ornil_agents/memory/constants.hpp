// Names and defaults shared by the memory adapters and the agents that use them.
#pragma once

#include <cstdint>
#include <string_view>

namespace ornil_agents::memory {

// The optional adapter operations, by the names callers test for before calling them
// (BaseMemory::offers).
struct MemoryMethod {
  static constexpr std::string_view SEARCH = "search";
  static constexpr std::string_view SAVE_INTERACTION = "save_interaction";
  static constexpr std::string_view FORMAT_HITS = "format_hits";
};

// The memory search tool's name, and its key in a per-tool configuration map ("tool_configs"),
// where its "user_id" entry names the user whose memories it searches.
inline constexpr std::string_view MEMORY_SEARCH_TOOL_NAME = "built_in_mem0_search";

struct MemoryDefaults {
  static constexpr std::int64_t RETRIEVAL_LIMIT = 5;
  static constexpr std::int64_t MAX_CHARS = 1500;
  static constexpr std::string_view AGENT_ID_PREFIX = "agent-";
};

}  // namespace ornil_agents::memory
