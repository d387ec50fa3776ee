// The graph-agent utilities package: the message bridge to the model library. Its tool managers and
// tool output management are included from their own headers.
#pragma once

#include "ornil_agents/utils/langgraph/converter.hpp"
