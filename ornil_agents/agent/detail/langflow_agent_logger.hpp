// The logger of the Langflow agent, "ornil_agents.agent.langflow_agent": its runs and its A2A stream
// write through it.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::agent::detail {

ornil::rt::logging::Logger& langflow_agent_logger();

}  // namespace ornil_agents::agent::detail
