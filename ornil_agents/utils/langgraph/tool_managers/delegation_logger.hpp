// The delegation module's logger, shared by the files the manager is split into.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::utils::langgraph::tool_managers::detail {

// "ornil_agents.utils.langgraph.tool_managers.delegation_tool_manager"
ornil::rt::logging::Logger& delegation_logger();

}  // namespace ornil_agents::utils::langgraph::tool_managers::detail
