// Running one tool call under the agent's management: references to stored outputs resolved, the
// tool's run configuration built, the tool run (streaming or not), its references taken and its
// output stored; whatever fails becomes the call's text, so the model sees it and the run goes on.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "ornil_agents/agent/detail/masked_keys.hpp"
#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/reference_helper.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using utils::langgraph::ToolOutputManager;
using utils::langgraph::ToolReferenceError;

namespace {

std::shared_ptr<ToolOutputManager> state_manager(const rt::Value& state) {
  return state.get(TOOL_OUTPUT_MANAGER_KEY).object_as<ToolOutputManager>();
}

}  // namespace

rt::Awaitable<LangGraphReactAgent::ManagedToolOutput> LangGraphReactAgent::_execute_tool_with_management(
    lc::ToolPtr tool, rt::Map tool_call, std::string tool_call_id, rt::Value config, rt::Value state) {
  const std::string tool_name = tool_call.get("name").str();
  if (!tool)
    co_return ManagedToolOutput{
        rt::Value("Error: Tool '" + rt::utf8::excerpt(tool_name) + "' not found."), 0.0, {}};

  // The steady clock: a wall clock set back while the tool runs would give a negative time.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  rt::List references;
  std::string failure;
  // The manager's calls block under its lock (on the network with an object store), so they run on
  // a worker. The work holds its own handles: a cancelled call leaves it running to its end.
  auto self = std::static_pointer_cast<LangGraphReactAgent>(shared_from_this());
  const bool managed = state_manager(state) && tool_output_manager;
  try {
    rt::Value resolved_args;
    if (managed) {
      auto resolve = [self, tool_call, state, config] {
        return self->_resolve_tool_arguments(tool_call, state, config);
      };
      resolved_args = co_await rt::to_thread(std::move(resolve));
    } else {
      resolved_args = tool_call.get("args");
    }
    const rt::Value tool_config = _create_enhanced_tool_config(config, state, tool_name, tool_call_id);
    rt::Value output;
    if (tool->has_streaming()) {
      rt::Map streaming_call = tool_call;  // the model's call keeps its own arguments
      streaming_call.set("args", resolved_args);
      output = co_await _execute_tool_with_streaming(tool, std::move(streaming_call), tool_config);
    } else {
      // A blocking tool's work goes to the worker pool inside ainvoke, so the other calls go on.
      output = co_await tool->ainvoke(resolved_args, tool_config);
    }
    references = utils::extract_references_from_tool(*tool, output).as_list();
    if (managed) {
      schema::ToolStorageParams params(tool, output, tool_call, tool_call_id,
                                       resolved_args.is_map() ? resolved_args.as_map() : rt::Map{},
                                       state.is_map() ? state.as_map() : rt::Map{});
      auto keep = [self, params = std::move(params), config] {
        self->_handle_automatic_tool_storage(params, config);
      };
      co_await rt::to_thread(std::move(keep));
    }
    co_return ManagedToolOutput{std::move(output), elapsed(), std::move(references)};
  } catch (const ToolReferenceError&) {
    const std::string text = rt::error_text(std::current_exception());
    detail::react_agent_logger().exception("Tool reference error: %s", text);
    failure = "Reference error in tool '" + tool_name + "': " + text;
  } catch (...) {
    const std::string text = rt::error_text(rt::current_ordinary_error());
    detail::react_agent_logger().exception("Tool execution error: %s", text);
    failure = "Error executing tool '" + tool_name + "': " + text;
  }
  co_return ManagedToolOutput{rt::Value(std::move(failure)), elapsed(), std::move(references)};
}

rt::Value LangGraphReactAgent::_resolve_tool_arguments(const rt::Map& tool_call, const rt::Value& state,
                                                       const rt::Value& config) const {
  rt::Value args = tool_call.get("args");
  std::shared_ptr<ToolOutputManager> manager = state_manager(state);
  if (!manager || !tool_output_manager) return args;
  const std::string thread_id = _extract_thread_id_from_config(config);
  // Checked even when the thread holds nothing yet, so a bad reference never reaches the tool.
  utils::langgraph::ToolReferenceResolver resolver(tool_output_manager->config);
  rt::Map resolved = resolver.resolve_references(args.as_map(), *manager, thread_id);
  // Resolved arguments hold whole stored outputs: the line shows their names only.
  if (detail::react_agent_logger().is_enabled_for(rt::logging::DEBUG))
    detail::react_agent_logger().debug("Resolved references for tool '%s' in thread '%s', Resolved args: %s",
                                       tool_call.get("name").str(), thread_id, detail::masked_keys(resolved));
  return rt::Value(std::move(resolved));
}

rt::Value LangGraphReactAgent::_create_enhanced_tool_config(const rt::Value& config, const rt::Value& state,
                                                            const std::string& tool_name,
                                                            const std::string& tool_call_id) const {
  rt::Value tool_config = _create_tool_config(config, state, tool_name);
  rt::Map& entries = tool_config.as_map();
  if (std::shared_ptr<ToolOutputManager> manager = state_manager(state); manager && tool_output_manager) {
    entries.set(std::string(TOOL_OUTPUT_MANAGER_KEY), rt::Value(manager));
    entries.set(std::string(CALL_ID_KEY), tool_call_id);
  }
  // The A2A step that announced this call in the stream running this step (none outside one), for
  // delegation tools to link their sub-agent's steps to.
  if (std::optional<std::string> parent_step_id = _find_tool_call_parent_step(tool_call_id)) {
    entries.set("parent_step_id", *parent_step_id);
    // A map of this call's own: the node's "configurable" is shared by every call of the step.
    const rt::Value current = entries.get(lc::CONFIG_CONFIGURABLE);
    rt::Map configurable = current.is_map() ? current.as_map() : rt::Map{};
    configurable.set("parent_step_id", *parent_step_id);
    entries.set(lc::CONFIG_CONFIGURABLE, rt::Value(std::move(configurable)));
  }
  return tool_config;
}

}  // namespace ornil_agents::agent
