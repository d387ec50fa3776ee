// What the approval gate reads of the ReAct agent: its tools' names.
#include "ornil_agents/agent/langgraph_react_agent.hpp"

namespace ornil_agents::agent {

std::set<std::string> LangGraphReactAgent::_hitl_resolved_tool_names() const {
  std::set<std::string> names;
  for (const auto& tool : resolved_tools)
    if (tool && !tool->name.empty()) names.insert(tool->name);
  return names;
}

}  // namespace ornil_agents::agent
