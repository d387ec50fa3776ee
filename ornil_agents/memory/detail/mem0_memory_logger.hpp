// The logger of the hosted memory adapter, "ornil_agents.memory.mem0_memory": its write side
// (mem0_memory.cpp) and its read side (mem0_memory_search.cpp) write through it.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::memory::detail {

ornil::rt::logging::Logger& mem0_memory_logger();

}  // namespace ornil_agents::memory::detail
