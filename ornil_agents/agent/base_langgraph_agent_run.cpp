// Runs: one query through one pass of the compiled graph, and the graph run config of every pass.
#include <exception>

#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "ornil_agents/agent/detail/base_langgraph_agent_logger.hpp"
#include "platform/connectors/tracing.hpp"
#include "platform/graph/compiled_graph.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::agent {

namespace rt = ornil::rt;

// Blocks the calling thread until the coroutine ends. Only RuntimeError and types derived from it
// gain the "sync 'run'" prefix; other errors pass through unchanged.
rt::Map BaseLangGraphAgent::run(const std::string& query, const rt::Map& kwargs) {
  tarvo_core::OperationSpan span("BaseLangGraphAgent.run");
  try {
    return rt::run_blocking(arun(query, kwargs));
  } catch (const rt::RuntimeError& error) {
    throw rt::RuntimeError("Agent '" + name + "': Error in sync 'run'. Original: " + error.what(),
                           std::current_exception());
  }
}

// The parameters are taken by value because the coroutine can be suspended after the caller's own
// objects are gone.
rt::Awaitable<rt::Map> BaseLangGraphAgent::arun(std::string query, rt::Map kwargs) {
  tarvo_core::OperationSpan span("BaseLangGraphAgent.arun");
  // Must come before _arun: registering the MCP tools rebuilds the graph and replaces
  // _compiled_graph, which _arun then reads.
  co_await _ensure_mcp_tools_initialized();
  co_return co_await _arun(rt::Value(std::move(query)), std::move(kwargs));
}

rt::Awaitable<rt::Map> BaseLangGraphAgent::_arun(rt::Value query, rt::Map kwargs) {
  const rt::Value memory_user_id = kwargs.get("memory_user_id");
  // Input and config are prepared outside the try block, so a bad argument surfaces as its own
  // error and not as a failed graph execution.
  const rt::Value graph_input = _prepare_graph_input(query, kwargs);
  const rt::Value config = _create_graph_config(kwargs);
  // Keeps the agent (and so its graph) alive across the awaits.
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    // The local pointer pins the graph for this run. A tool update during the await replaces
    // _compiled_graph, while this run finishes on the graph it started with.
    std::shared_ptr<const ornil::lg::CompiledStateGraph> graph = _compiled_graph;
    rt::Value final_state = co_await graph->ainvoke(graph_input, config);
    rt::Value output = _format_graph_output(final_state);
    try {
      // The answer is returned only after the save has finished, so a slow memory store delays it.
      co_await _memory_save_interaction(query, output, memory_user_id);
    } catch (...) {
      rt::current_ordinary_error();  // the save logs its own problems
    }
    co_return rt::Map{{"output", output}, {"full_final_state", final_state}};
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  const std::string text = rt::error_text(failure);
  detail::graph_agent_logger().error("Agent '%s': Error during graph execution: %s", name, text);
  throw rt::RuntimeError("Agent '" + name + "': Graph execution failed: " + text, failure);
}

// Only "configurable" is taken over from kwargs; other entries do not reach the graph config.
rt::Value BaseLangGraphAgent::_create_graph_config(const rt::Map& kwargs) {
  rt::Value configurable = kwargs.get("configurable", rt::make_map());
  if (!configurable.is_map())
    throw rt::TypeError("'configurable' must be a mapping, got " + configurable.type_name());
  const std::string key = thread_id_key.empty() ? "thread_id" : thread_id_key;
  // Tests for presence only, so a caller's thread id is kept as given. Without one, each call gets
  // a random id and therefore a thread of its own, unrelated to earlier runs.
  if (!configurable.contains(key)) {
    const std::string thread_id = rt::Uuid::random4().str();
    configurable.as_map().set(key, thread_id);
    detail::graph_agent_logger().info("Agent '%s': Generated new thread ID: %s", name, thread_id);
  }
  return rt::Value::map({{"configurable", configurable}});
}

}  // namespace ornil_agents::agent
