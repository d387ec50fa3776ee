// The logger of the ReAct agent's module, "ornil_agents.agent.langgraph_react_agent": every part of
// the agent (graph, tools, outputs) writes through it.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::agent::detail {

ornil::rt::logging::Logger& react_agent_logger();

}  // namespace ornil_agents::agent::detail
