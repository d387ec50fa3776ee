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
  static constexpr std::int64_t MAX_ITEMS = 8;  // hits format_hits renders when not told
  static constexpr std::int64_t RETRIEVAL_LIMIT = 5;
  static constexpr std::int64_t MAX_CHARS = 1500;           // kept of each saved text
  static constexpr std::int64_t LOG_PREVIEW_LENGTH = 100;   // characters of a text in log lines
  static constexpr std::int64_t SMALL_PREVIEW_LENGTH = 16;  // of one memory in a search's log line
  static constexpr std::string_view AGENT_ID_PREFIX = "agent-";
  static constexpr std::string_view MEMORY_TAG_OPEN = "<RELEVANT_MEMORY>";
  static constexpr std::string_view MEMORY_TAG_CLOSE = "</RELEVANT_MEMORY>";
  static constexpr std::string_view DEFAULT_USER_ID = "default";
  static constexpr std::int64_t DATE_STRING_LENGTH = 10;  // "YYYY-MM-DD"
};

}  // namespace ornil_agents::memory
