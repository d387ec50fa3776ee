// Tools that stream: their own progress events go out on the running graph's custom stream while
// they work, and their output is what their last chunk reports. They get the model's arguments and,
// under "config", the run configuration the agent made for them, never one the model wrote.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "ornil_agents/agent/detail/react_agent_logger.hpp"
#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;

namespace {

// The output one chunk reports: a non-empty "tool_info"'s "output" when it has one, else "content".
rt::Value chunk_output(const rt::Map& chunk) {
  rt::Value output = chunk.get("content");
  const rt::Value tool_info = chunk.get("tool_info");
  if (tool_info.truthy()) {
    if (const rt::Value* reported = tool_info.as_map().find("output")) output = *reported;
  }
  return output;
}

}  // namespace

rt::Awaitable<rt::Value> LangGraphReactAgent::_execute_tool_with_streaming(lc::ToolPtr tool,
                                                                           rt::Map tool_call,
                                                                           rt::Value tool_config) {
  const lg::StreamWriter stream_writer = lg::get_stream_writer();
  const ToolEventWriter writer = [stream_writer](rt::Value item) { return stream_writer(std::move(item)); };
  const std::string tool_name = tool_call.get("name").str();
  rt::Value final_output;
  std::optional<std::string> failure;
  try {
    rt::Map kwargs = tool_call.at("args").as_map();  // a copy: the call's arguments stay as they are
    // A tool's run configuration is the agent's to give: a "config" among the model's arguments
    // would let the model pick the tool's metadata (another tenant's settings, say).
    if (kwargs.erase("config"))
      detail::react_agent_logger().warning(
          "Dropped the 'config' argument the model gave streaming tool '%s': its run configuration comes "
          "from the agent",
          tool_name);
    if (tool_config.truthy()) kwargs.set("config", tool_config);
    rt::AsyncStream<rt::Value> chunks = tool->arun_streaming(std::move(kwargs));
    while (std::optional<rt::Value> item = co_await chunks.next()) {
      if (!item->is_map()) continue;
      const std::string agent_name = name;
      co_await create_tool_streaming_event(agent_name, *item, writer, tool_name);
      final_output = chunk_output(item->as_map());
    }
    if (final_output.is_null()) final_output = "Tool '" + tool_name + "' completed successfully";
  } catch (...) {
    const std::exception_ptr error = rt::current_ordinary_error();
    failure = "Error during streaming execution of tool '" + tool_name + "': " + rt::error_text(error);
    detail::react_agent_logger().exception("Tool streaming error: %s", *failure);
  }
  if (failure) {
    // Whatever the chunks reported before the failure gives way to the error's text.
    final_output = *failure;
    co_await _emit_tool_error_event(writer, tool_name, *failure);
  }
  co_return final_output;
}

rt::Awaitable<void> LangGraphReactAgent::_emit_tool_error_event(ToolEventWriter writer, std::string tool_name,
                                                                std::string error_msg) const {
  A2AEventFields fields{.tool_info = rt::Value::map({{"name", tool_name}, {"error", error_msg}})};
  schema::A2AEvent event =
      create_a2a_event(name, schema::A2AStreamEventType::ERROR,
                       rt::Value("Error in " + tool_name + ": " + error_msg), std::move(fields));
  co_await writer(rt::Value(std::move(event)));
}

}  // namespace ornil_agents::agent
