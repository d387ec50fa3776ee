// The logger every part of the base agent writes through, "ornil_agents.agent.base_agent".
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::agent::detail {

ornil::rt::logging::Logger& base_agent_logger();

}  // namespace ornil_agents::agent::detail
