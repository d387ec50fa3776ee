// The logger of the graph agents' module, "ornil_agents.agent.base_langgraph_agent".
#pragma once

#include "ornil_agents/utils/logger_manager.hpp"

namespace ornil_agents::agent::detail {

ornil::rt::logging::Logger& graph_agent_logger();

}  // namespace ornil_agents::agent::detail
