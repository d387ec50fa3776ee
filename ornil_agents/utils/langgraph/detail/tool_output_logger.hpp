// The one logger of the tool output management module, shared by its source files.
#pragma once

#include "runtime/log/logging.hpp"

namespace ornil_agents::utils::langgraph::detail {

ornil::rt::logging::Logger& tool_output_logger();

}  // namespace ornil_agents::utils::langgraph::detail
