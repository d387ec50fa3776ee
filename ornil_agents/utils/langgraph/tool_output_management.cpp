#include "ornil_agents/utils/langgraph/tool_output_management.hpp"

namespace ornil_agents::utils::langgraph {

bool ToolOutputManager::has_outputs(const std::optional<std::string>&) const { return false; }

std::string ToolOutputManager::generate_summary(const std::string&, std::int64_t) const { return "[]"; }

}  // namespace ornil_agents::utils::langgraph
