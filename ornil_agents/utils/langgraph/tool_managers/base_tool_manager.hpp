// The base of the tool managers: a manager turns one kind of resource (remote agent cards, local
// sub-agents) into tools that a graph agent binds beside its own. The agent holds one manager of each
// kind, registers resources (each registration replaces the last) and reads the tools back with
// get_tools whenever it recomposes its tool list.
//
// The tool objects are shared: the agent binds the very objects the manager holds, so a rename the
// agent makes shows through the manager too.
#pragma once

#include <string>
#include <vector>

#include "platform/chat/base_tool.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

using Tools = std::vector<ornil::lc::ToolPtr>;

namespace detail {
// "<class name>: Cleared all tools" at debug level, on this module's logger.
void log_cleared_tools(const std::string& class_name);
}  // namespace detail

template <class Resource>
class BaseLangGraphToolManager {
 public:
  virtual ~BaseLangGraphToolManager() = default;

  // Replaces the registration: keeps the given resources, builds one tool per resource in their
  // order, logs how many, and returns created_tools itself (the manager's own list).
  virtual const Tools& register_resources(std::vector<Resource> resources) = 0;
  // A new list of the same tool objects; later registrations do not change it.
  Tools get_tools() const { return created_tools; }
  // Empties created_tools in place; the registered resources stay.
  void clear_tools() {
    created_tools.clear();
    detail::log_cleared_tools(class_name());
  }
  // The names of the registered resources, in registration order.
  virtual std::vector<std::string> get_resource_names() const = 0;
  // The stable name of the concrete manager class, for log lines.
  virtual std::string class_name() const = 0;

  // The tools of the latest registration, one per resource.
  Tools created_tools;

 protected:
  BaseLangGraphToolManager() = default;
};

}  // namespace ornil_agents::utils::langgraph::tool_managers
