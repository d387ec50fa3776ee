// The tool managers package: BaseLangGraphToolManager, A2AToolManager, DelegationToolManager, in
// the package's order.
#pragma once

// clang-format off
#include "ornil_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"
// clang-format on
