// One A2A task served by a Langflow agent: the agent's A2A event stream in the task's session, its
// records dispatched in order, its errors as one final failed status.
#include "ornil_agents/a2a/server/langflow_executor.hpp"

#include <exception>

#include "ornil_agents/agent/langflow_agent.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::a2a::server {

namespace rt = ornil::rt;
namespace pa = ornil::a2a;

rt::logging::Logger& langflow_executor_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.a2a.server.langflow_executor");
  return instance;
}

LangflowA2AExecutor::LangflowA2AExecutor(std::shared_ptr<rt::Object> langflow_agent_instance)
    : agent(agent_of_kind<agent::LangflowAgent>(langflow_agent_instance, "Expected LangflowAgent instance")) {
  langflow_executor_logger().info("Initialized LangflowA2AExecutor for agent '" + agent->name + "'");
}

const agent::AgentInterface* LangflowA2AExecutor::_served_agent() const { return agent.get(); }

rt::Map LangflowA2AExecutor::_get_configurable_kwargs(const std::string& task_id) const {
  return rt::Map{{"configurable", rt::Value::map({{"thread_id", task_id}})}};
}

rt::Awaitable<void> LangflowA2AExecutor::_process_stream(std::string query, pa::TaskUpdater updater,
                                                         std::string task_id, std::string context_id,
                                                         pa::EventQueue& event_queue, rt::Map metadata) {
  std::exception_ptr failure;
  try {
    rt::Map kwargs = _get_configurable_kwargs(task_id);
    // The agent gets the request's map itself; the running metadata is a copy of it.
    auto request_metadata = std::make_shared<rt::Map>(std::move(metadata));
    if (!request_metadata->empty()) kwargs.set("metadata", rt::Value(request_metadata));
    langflow_executor_logger().debug("Starting Langflow agent stream for task " + task_id);
    rt::Map current_metadata = *request_metadata;
    rt::AsyncStream<schema::A2AEvent> stream = agent->arun_a2a_stream(std::move(query), std::move(kwargs));
    bool finished = false;
    while (std::optional<schema::A2AEvent> chunk = co_await stream.next()) {
      // Only a non-empty mapping counts; any other metadata of a record is passed over.
      if (const rt::Value* chunk_metadata = chunk->find("metadata");
          chunk_metadata && chunk_metadata->is_map() && !chunk_metadata->as_map().empty())
        current_metadata.update(chunk_metadata->as_map());
      finished = co_await _handle_stream_event(*chunk, updater, task_id, context_id, event_queue,
                                               current_metadata.empty() ? nullptr : &current_metadata);
      if (finished) {
        langflow_executor_logger().debug("Stream terminated for task " + task_id);
        break;
      }
    }
    // Closed here, not whenever the frame goes: the stream's clean-up runs now, in this task.
    co_await stream.aclose();
    // The Langflow agent always closes its stream with a finishing record; a stream that does not
    // would leave the task open, so it fails the task as every executor's does.
    if (!finished) co_await _handle_stream_end(updater, task_id, context_id);
  } catch (...) {
    failure = rt::current_ordinary_error();  // cancellation passes on from here untouched
  }
  if (failure)
    co_await _fail_stream(failure, langflow_executor_logger(),
                          "Error during Langflow agent streaming for task ",
                          "Error during Langflow execution: ", updater, task_id, context_id);
}

}  // namespace ornil_agents::a2a::server
