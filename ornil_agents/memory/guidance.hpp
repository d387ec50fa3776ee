// How an agent's model should use the memory search tool, for system instructions.
#pragma once

#include <string_view>

namespace ornil_agents::memory {

// Prompt text for the model, telling it when to call the search tool and how to fill `query` and
// `time_period`. The tool's name is written out here rather than taken from
// MEMORY_SEARCH_TOOL_NAME, so a renamed tool needs both changed, or the model is told to call a
// name that does not exist.
inline constexpr std::string_view MEM0_MEMORY_RECALL_GUIDANCE =
    "Memory Recall Guidance:\n"
    "- Use `built_in_mem0_search` whenever you need facts from long-term memory.\n"
    "- You can also use `built_in_mem0_search` for explicit recall or recap requests of\n"
    "  conversation/chat/discussion by the user.\n"
    "  Reach for it when prior context such as but not limited to: names, decisions, or\n"
    "  preferences, will help you respond.\n"
    "  It is also appropriate when the user asks about the AI's previous responses.\n"
    "- Provide a concise `query` that describes what you are looking for (e.g., 'project plan', 'user "
    "preferences').\n"
    "- If the user specifies a time period for a memory, set `time_period` according to user query\n"
    "  to retrieve memories based on that time period.";

}  // namespace ornil_agents::memory
