/*
 * Logs the clearing of a manager's tools outside the class template, so that its instantiations
 * share one logger, looked up on the first call.
 */
#include "ornil_agents/utils/langgraph/tool_managers/base_tool_manager.hpp"

#include "ornil_agents/utils/logger_manager.hpp"

namespace ornil_agents::utils::langgraph::tool_managers::detail {

void log_cleared_tools(const std::string& class_name) {
  static ornil::rt::logging::Logger& logger =
      LoggerManager().get_logger("ornil_agents.utils.langgraph.tool_managers.base_tool_manager");
  logger.debug("%s: Cleared all tools", class_name);
}

}  // namespace ornil_agents::utils::langgraph::tool_managers::detail
