// Keeping the outputs of tools marked to store them, so later calls of the thread can pass them on
// as "$tool_output.<call_id>" references.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lg = ornil::lg;

namespace {

rt::Value result_or_whole(const rt::Value& mapping) {
  const rt::Value* result = mapping.find("result");
  return result ? *result : mapping;
}

}  // namespace

void LangGraphReactAgent::_handle_automatic_tool_storage(const schema::ToolStorageParams& params,
                                                         const rt::Value& config) {
  auto manager = params.state.get(TOOL_OUTPUT_MANAGER_KEY).object_as<utils::langgraph::ToolOutputManager>();
  if (!manager || !tool_output_manager || params.tool_output.is_null() || !params.tool ||
      !params.tool->store_final_output())
    return;
  const std::string tool_name = params.tool_call.get("name").str();
  // The output was produced; failing to keep it must not take it from the model, which would only
  // run the tool again.
  try {
    const std::string thread_id = _extract_thread_id_from_config(config);
    manager->store_output({
        .call_id = params.tool_call_id,
        .tool_name = tool_name,
        .data = _extract_storable_data(params.tool_output),
        .tool_args = params.resolved_args,
        .thread_id = thread_id,
        .agent_name = name,
    });
    detail::react_agent_logger().debug("Auto-stored output for tool '%s' with call_id: %s in thread: %s",
                                       tool_name, params.tool_call_id, thread_id);
  } catch (...) {
    const std::exception_ptr error = rt::current_ordinary_error();
    detail::react_agent_logger().exception(
        "Agent '%s': Failed to store the output of tool '%s' (call_id: %s), returning it unstored: %s", name,
        tool_name, params.tool_call_id, rt::error_text(error));
  }
}

rt::Awaitable<std::string> LangGraphReactAgent::_tool_output_aware_instruction_off_loop(
    std::string base_instruction, rt::Value state, rt::Value config) const {
  if (!tool_output_manager) co_return base_instruction;
  // The work holds its own handles: a cancelled turn leaves it running to its end.
  auto self = std::static_pointer_cast<const LangGraphReactAgent>(shared_from_this());
  auto build = [self, base_instruction = std::move(base_instruction), state = std::move(state),
                config = std::move(config)] {
    return self->_build_tool_output_aware_instruction(base_instruction, state, config);
  };
  co_return co_await rt::to_thread(std::move(build));
}

rt::Value LangGraphReactAgent::_extract_storable_data(const rt::Value& tool_output) {
  if (auto command = tool_output.object_as<lg::Command>()) {
    if (!command->update.truthy()) return rt::make_map();
    if (!command->update.is_map())
      throw rt::TypeError("A Command's update is " + command->update.type_name() + ", not a mapping");
    return result_or_whole(command->update);
  }
  if (tool_output.is_text()) return tool_output;
  if (tool_output.is_map()) return result_or_whole(tool_output);
  return rt::Value(tool_output.str());
}

}  // namespace ornil_agents::agent
