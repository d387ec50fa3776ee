/*
 * Creates the agent's approval manager when it is first needed and connects a notifier to its
 * prompt handler. The shared state is the one _hitl_manager pointer: once set it is returned as it
 * is, and while it is null each read searches the tool names again, so a setting added later is
 * still found.
 */
#include <utility>

#include "ornil_agents/agent/hitl/detail/mixin_logger.hpp"
#include "ornil_agents/agent/hitl/langgraph_hitl_mixin.hpp"
#include "ornil_agents/tools/tool_config_injector.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent::hitl {

namespace rt = ornil::rt;

ApprovalManagerPtr LangGraphHitLMixin::hitl_manager() {
  if (_hitl_manager) return _hitl_manager;
  return _initialize_hitl_manager_if_needed();
}

ApprovalManagerPtr LangGraphHitLMixin::_initialize_hitl_manager_if_needed(
    const std::optional<std::string>& tool_name) {
  if (_hitl_manager) return _hitl_manager;
  const std::set<std::string> names =
      tool_name && !tool_name->empty() ? std::set<std::string>{*tool_name} : _collect_hitl_tool_names();
  for (const auto& name : names) {
    // The names are only candidates; the first one with a setting is enough, as one manager serves
    // the whole agent.
    if (!_get_hitl_config(name)) continue;
    _hitl_manager = _create_default_hitl_manager();
    detail::hitl_mixin_logger().debug("Agent '%s': HITL manager auto-initialized", _hitl_agent_name());
    break;
  }
  return _hitl_manager;
}

void LangGraphHitLMixin::register_hitl_notifier(Notifier notifier) {
  ApprovalManagerPtr manager = ensure_hitl_manager();
  if (!manager) {
    // Stored as the agent's own, so that a later gate uses the manager this notifier is attached
    // to.
    manager = _create_default_hitl_manager();
    hitl_manager(manager);
  }
  const PromptHandlerPtr handler = manager->_prompt_handler;
  if (!handler) return;
  try {
    // A failed attach does not stop the notifier from being set below.
    handler->attach_manager(manager);
  } catch (...) {
    (void)rt::current_ordinary_error();
  }
  try {
    handler->set_notify(std::move(notifier));
  } catch (...) {
    (void)rt::current_ordinary_error();
    const std::string& agent = _hitl_agent_name();
    detail::hitl_mixin_logger().log(
        rt::logging::WARNING, rt::Value("Failed to attach HITL notifier callback"), {},
        {.extra = rt::Map{{"agent", agent.empty() ? rt::Value() : rt::Value(agent)}}});
  }
}

std::set<std::string> LangGraphHitLMixin::_collect_hitl_tool_names() const {
  std::set<std::string> names;
  try {
    // If the host cannot resolve its tools, the names from the configuration still count.
    names = _hitl_resolved_tool_names();
  } catch (...) {
    (void)rt::current_ordinary_error();
  }
  const rt::Map& tool_configs = _hitl_tool_configs();
  for (const auto& [key, value] : tool_configs)
    if (key != tools::TOOL_CONFIGS_KEY && value.is_map()) names.insert(key);
  const rt::Value nested = tool_configs.get(tools::TOOL_CONFIGS_KEY);
  if (nested.is_map())
    for (const auto& entry : nested.as_map()) names.insert(entry.first);
  return names;
}

}  // namespace ornil_agents::agent::hitl
