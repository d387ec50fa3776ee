// The logger of the approval mixin's module, "ornil_agents.agent.hitl.langgraph_hitl_mixin": the
// settings, the manager wiring and the gate write through it.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::agent::hitl::detail {

ornil::rt::logging::Logger& hitl_mixin_logger();

}  // namespace ornil_agents::agent::hitl::detail
