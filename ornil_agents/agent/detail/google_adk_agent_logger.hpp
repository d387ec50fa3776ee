// The logger of the agent-kit agent, "ornil_agents.agent.google_adk_agent": construction, runs,
// streams, MCP tools and remote agents write through it.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::agent::detail {

ornil::rt::logging::Logger& google_adk_agent_logger();

}  // namespace ornil_agents::agent::detail
