// The memory package: the adapter interface, the names of its optional operations and the factory.
// MemoryDefaults, SimpleMemory and Mem0Memory come from their own headers (ornil_agents/memory/).
#pragma once

#include "ornil_agents/memory/base.hpp"
#include "ornil_agents/memory/constants.hpp"
#include "ornil_agents/memory/factory.hpp"
