// Tools: which of the given ones the agent keeps, their configuration, their names, and the list
// the graph binds, recomposed at each registration.
#include <exception>
#include <map>
#include <string>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

// The field names of a configuration entry, as the log shows them (never the values).
std::string field_names(const rt::Value& entry) {
  // A mapping gives its keys and a record its declared fields; anything else leaves the list empty
  // and the result is "".
  std::vector<std::string> names;
  if (entry.is_map()) {
    names = entry.as_map().keys();
  } else if (auto record = entry.object_as<rt::RecordBase>()) {
    for (const auto& field : record->field_table().entries()) names.push_back(field.name);
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

// Reads the raw list in tools and returns the usable ones in the same order, duplicates included.
// It does not store them: update_regular_tools assigns the result to regular_tools.
Tools BaseLangGraphAgent::_resolve_and_validate_tools() {
  auto& log = detail::graph_agent_logger();
  Tools result;
  for (const rt::Value& element : *tools) {
    auto tool = element.object_as<lc::BaseTool>();
    // One unusable element costs a warning, not the whole list.
    if (!tool) {
      log.warning("Agent '%s': Tool %s is not a LangChain BaseTool, skipping", name, element.str());
      continue;
    }
    // Works on the shared tool object, not on a copy, so other holders of the tool see the added
    // configuration too.
    _configure_injected_tool(*tool);
    result.push_back(std::move(tool));
  }
  log.info("Agent '%s': Resolved %d regular tools for LangGraph", name, static_cast<int64_t>(result.size()));
  return result;
}

// The order matters: the config methods are injected first, then the agent's defaults are set
// through them.
void BaseLangGraphAgent::_configure_injected_tool(lc::BaseTool& tool) {
  if (!_should_auto_inject_config(tool)) return;
  _auto_inject_config_capabilities(tool);
  _apply_agent_config_to_tool(tool);
}

// A tool qualifies only if it declares a config schema and has no attachment yet. One that already
// carries an attachment keeps its present configuration, also when it is passed in again through
// update_regular_tools.
bool BaseLangGraphAgent::_should_auto_inject_config(const lc::BaseTool& tool) const {
  return tool.tool_config_schema() != nullptr && !tool.config_attachment.has_value();
}

void BaseLangGraphAgent::_auto_inject_config_capabilities(lc::BaseTool& tool) {
  try {
    tools::inject_config_methods_into_tool(tool, tool.tool_config_schema());
    detail::graph_agent_logger().info("Agent '%s': Auto-injected config capabilities into tool '%s'", name,
                                      tool.name);
  } catch (...) {
    // A failure is only logged, and _configure_injected_tool still goes on to apply the agent's
    // defaults.
    std::exception_ptr error = rt::current_ordinary_error();
    detail::graph_agent_logger().warning("Agent '%s': Failed to auto-inject config into tool '%s': %s", name,
                                         tool.name, rt::error_text(error));
  }
}

void BaseLangGraphAgent::_apply_agent_config_to_tool(lc::BaseTool& tool) {
  // Looked up by the name the tool came with: renaming comes later, at the graph build.
  rt::Value entry = _get_agent_config_for_tool(tool.name);
  // Null stands for both no configuration table and no entry for this tool; either way the tool
  // stays as it is.
  if (entry.is_null()) return;
  try {
    tools::set_tool_config(tool, entry);
    detail::graph_agent_logger().info("Agent '%s': Configured tool '%s' with agent defaults: %s", name, tool.name,
                                      field_names(entry));
  } catch (...) {
    // The tool is kept even when its configuration is refused, because _resolve_and_validate_tools
    // adds it regardless.
    std::exception_ptr error = rt::current_ordinary_error();
    detail::graph_agent_logger().warning("Agent '%s': Failed to configure tool '%s': %s", name, tool.name,
                                         rt::error_text(error));
  }
}

rt::Value BaseLangGraphAgent::_get_agent_config_for_tool(const std::string& tool_name) const {
  if (!tool_configs) return {};
  return tool_configs->get(tool_name);
}

// Renames in place, so every holder of a tool sees its new name. Tools are never dropped or renamed
// apart, but a name that two tools now share is worth a warning: the model cannot tell them apart.
void BaseLangGraphAgent::_sanitize_tool_names() {
  std::map<std::string, std::string> first_holder;  // sanitised name -> the name its first tool came with
  for (const lc::ToolPtr& tool : resolved_tools) {
    const std::string given = tool->name;
    tool->name = name_preprocessor.sanitize_tool_name(given);
    // emplace leaves an existing entry alone, so a third tool with the same name is also reported
    // against the first. On a later rebuild the given names are those already sanitised, so the
    // warning then shows them instead of the original ones.
    auto [held, added] = first_holder.emplace(tool->name, given);
    if (!added)
      detail::graph_agent_logger().warning("Agent '%s': Tools '%s' and '%s' are both named '%s'", name,
                                           held->second, given, tool->name);
  }
}

void BaseLangGraphAgent::register_a2a_agents(std::vector<ornil::a2a::AgentCard> agent_cards) {
  auto& log = detail::graph_agent_logger();
  if (agent_cards.empty()) {
    log.info("Agent '%s': No A2A agents to register", name);
    return;
  }
  // Counted before the move below, after which the vector's size can no longer be relied on.
  const auto count = static_cast<int64_t>(agent_cards.size());
  // Must precede the rebuild, which asks the manager for its current tools.
  a2a_tool_manager->register_resources(std::move(agent_cards));
  log.info("Agent '%s': Registered %d A2A agents as tools", name, count);
  _rebuild_graph();
}

void BaseLangGraphAgent::register_delegation_agents(std::vector<std::shared_ptr<AgentInterface>> agents) {
  auto& log = detail::graph_agent_logger();
  if (agents.empty()) {
    log.info("Agent '%s': No delegation agents to register", name);
    return;
  }
  // The count is needed for the log after the vector has been moved away.
  const auto count = static_cast<int64_t>(agents.size());
  delegation_tool_manager->register_resources(std::move(agents));
  log.info("Agent '%s': Registered %d delegation agents as streaming tools", name, count);
  _rebuild_graph();
}

// Replaces the regular tools only; A2A, delegation and MCP tools are kept. A value that is not a
// list counts as an empty one and so removes all regular tools. Leaving rebuild_graph unset means
// a rebuild.
void BaseLangGraphAgent::update_regular_tools(rt::Value new_tools, std::optional<bool> rebuild_graph) {
  auto& log = detail::graph_agent_logger();
  // The copy detaches the agent from the caller's list, so items added there later do not slip in.
  const rt::Value list = new_tools.is_list() ? new_tools.copy() : rt::make_list();
  log.info("Agent '%s': Updating regular tools from %d to %d", name, static_cast<int64_t>(tools->size()),
           static_cast<int64_t>(list.as_list().size()));
  // Has to be set before _resolve_and_validate_tools, which reads this member and takes no
  // argument.
  tools = list.list_ptr();
  const auto old_count = static_cast<int64_t>(regular_tools.size());
  regular_tools = _resolve_and_validate_tools();
  log.info("Agent '%s': Regular tools changed from %d to %d", name, old_count,
           static_cast<int64_t>(regular_tools.size()));
  _rebuild_resolved_tools();
  // Without a rebuild resolved_tools is already new while _compiled_graph still has the old tools,
  // until a later rebuild brings them together.
  if (!rebuild_graph.value_or(true)) return;
  try {
    log.info("Agent '%s': Rebuilding graph with updated tools", name);
    // Calls the build directly because the list was recomposed above; _rebuild_graph would compose
    // it a second time. If the build throws, the old graph stays but the new tool lists remain,
    // and the error is passed on without a further prefix.
    _compiled_graph = _build_and_compile_graph();
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    log.error("Agent '%s': Failed to rebuild graph after tool update: %s", name, rt::error_text(error));
    throw;
  }
}

// Composes the list anew from its four sources instead of appending to the old one, so repeated
// rebuilds do not pile up duplicates. With 2 regular, 1 A2A, 0 delegation and 3 MCP tools the
// total is 6, in that order.
void BaseLangGraphAgent::_rebuild_resolved_tools() {
  auto& log = detail::graph_agent_logger();
  Tools composed = regular_tools;
  if (a2a_tool_manager) {
    Tools a2a = a2a_tool_manager->get_tools();
    composed.insert(composed.end(), a2a.begin(), a2a.end());
    log.info("Agent '%s': Added %d A2A tools", name, static_cast<int64_t>(a2a.size()));
  }
  if (delegation_tool_manager) {
    Tools delegation = delegation_tool_manager->get_tools();
    composed.insert(composed.end(), delegation.begin(), delegation.end());
    log.info("Agent '%s': Added %d delegation tools", name, static_cast<int64_t>(delegation.size()));
  }
  // _register_mcp_tools fills mcp_tools before it asks for a rebuild, which is how its tools get
  // in here.
  if (!mcp_tools.empty()) {
    composed.insert(composed.end(), mcp_tools.begin(), mcp_tools.end());
    log.info("Agent '%s': Added %d MCP tools", name, static_cast<int64_t>(mcp_tools.size()));
  }
  // Assigned only at the end, so an exception from a manager leaves the previous list whole.
  resolved_tools = std::move(composed);
  log.info("Agent '%s': Rebuilt resolved tools: %d total tools", name, static_cast<int64_t>(resolved_tools.size()));
}

// The list must be recomposed before the build, which works from resolved_tools. After a failed
// build the old graph remains but resolved_tools is already the new list; _register_mcp_tools puts
// its own saved copies back for that reason.
void BaseLangGraphAgent::_rebuild_graph() {
  try {
    _rebuild_resolved_tools();
    _compiled_graph = _build_and_compile_graph();
    detail::graph_agent_logger().info("Agent '%s': Successfully rebuilt graph", name);
  } catch (...) {
    std::exception_ptr error = rt::current_ordinary_error();
    const std::string text = rt::error_text(error);
    detail::graph_agent_logger().error("Agent '%s': Failed to rebuild graph: %s", name, text);
    throw rt::RuntimeError("Failed to rebuild graph for agent '" + name + "': " + text, error);
  }
}

}  // namespace ornil_agents::agent
