// One A2A task served by a graph agent: the agent's A2A event stream in the task's thread, its
// records dispatched in order, its errors as one final failed status.
#include "ornil_agents/a2a/server/langgraph_executor.hpp"

#include <exception>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/loop_turns.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::a2a::server {

namespace rt = ornil::rt;
namespace pa = ornil::a2a;

namespace {

// The thread key a graph agent reads its conversation thread under.
std::string thread_key_of(const agent::BaseLangGraphAgent& agent) {
  return agent.thread_id_key.empty() ? std::string("thread_id") : agent.thread_id_key;
}

}  // namespace

rt::logging::Logger& langgraph_executor_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.a2a.server.langgraph_executor");
  return instance;
}

LangGraphA2AExecutor::LangGraphA2AExecutor(std::shared_ptr<rt::Object> langgraph_agent_instance)
    : agent(agent_of_kind<agent::BaseLangGraphAgent>(
          langgraph_agent_instance, "Expected langgraph_agent_instance to be BaseLangGraphAgent")) {}

const agent::AgentInterface* LangGraphA2AExecutor::_served_agent() const { return agent.get(); }

rt::Map LangGraphA2AExecutor::_get_configurable_kwargs(const std::string& task_id) const {
  return rt::Map{{"configurable", rt::Value::map({{thread_key_of(*agent), task_id}})}};
}

rt::Awaitable<void> LangGraphA2AExecutor::_process_stream(std::string query, pa::TaskUpdater updater,
                                                          std::string task_id, std::string context_id,
                                                          pa::EventQueue& event_queue, rt::Map metadata) {
  std::exception_ptr failure;
  try {
    rt::Map kwargs = _get_configurable_kwargs(task_id);
    if (!metadata.empty()) kwargs.set("metadata", rt::make_map(metadata));
    rt::AsyncStream<schema::A2AEvent> stream = agent->arun_a2a_stream(std::move(query), std::move(kwargs));
    // The records' metadata accumulates over the run: a key a record brought stays until a later
    // record brings it again.
    rt::Map current_metadata = metadata;
    bool finished = false;
    while (std::optional<schema::A2AEvent> chunk = co_await stream.next()) {
      if (const rt::Value* chunk_metadata = chunk->find("metadata");
          chunk_metadata && !chunk_metadata->is_null()) {
        if (chunk_metadata->is_map())
          current_metadata.update(chunk_metadata->as_map());
        else
          langgraph_executor_logger().warning(
              "Invalid metadata payload from chunk: " + chunk_metadata->str() + ", error: '" +
              chunk_metadata->type_name() + "' object is not a mapping");
      }
      finished = co_await _handle_stream_event(*chunk, updater, task_id, context_id, event_queue,
                                               current_metadata.empty() ? nullptr : &current_metadata);
      if (finished) break;
    }
    // Closed here, not whenever the frame goes: the stream's clean-up runs now, in this task. It
    // walks the run's step ids, as many as its tool calls, as did the last record: a turn of the
    // loop between the two.
    co_await rt::next_loop_turn();
    co_await stream.aclose();
    if (!finished) co_await _handle_stream_end(updater, task_id, context_id);
  } catch (...) {
    if (rt::is_cancellation(std::current_exception())) {
      langgraph_executor_logger().info("LangChain stream processing for task " + task_id + " was cancelled.");
      throw;
    }
    failure = rt::current_ordinary_error();
  }
  if (failure)
    co_await _fail_stream(failure, langgraph_executor_logger(),
                          "Error during LangChain agent streaming for task ",
                          "Error during streaming: ", updater, task_id, context_id);
}

}  // namespace ornil_agents::a2a::server
