// The logger of the memory search tool, "ornil_agents.tools.memory_search_tool": the tool
// (memory_search_tool.cpp) and its filters and retrieval (memory_search_tool_filters.cpp) write through it.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::tools::detail {

ornil::rt::logging::Logger& memory_search_tool_logger();

}  // namespace ornil_agents::tools::detail
