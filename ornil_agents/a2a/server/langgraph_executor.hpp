// The A2A executor of the graph agents: each task runs the agent's A2A event stream in the
// conversation thread named by the task id, and every record of it goes to the shared dispatch.
//
//   auto agent = make_agent<LangGraphReactAgent>(options);
//   auto executor = std::make_shared<LangGraphA2AExecutor>(agent);   // what to_a2a builds
//
// A run opens the stream with {"configurable": {<thread_id_key>: task id}} and, when the request
// carried metadata, that metadata under "metadata". Each record's "metadata" is merged into the
// run's running metadata (a copy of the request's), which the dispatch gets with the record. At
// the first record that finishes the task the stream is closed there and then, so its clean-up
// runs in the task's context; a stream that runs out before that fails the task. An error of the
// stream or of the dispatch ends the task with one final failed status "Error during streaming:
// <error>" and goes on to the base, which sends nothing more. Cancellation passes through.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ornil_agents/a2a/server/base_executor.hpp"
#include "ornil_agents/agent/base_langgraph_agent.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::a2a::server {

// The logger of this module, "ornil_agents.a2a.server.langgraph_executor".
ornil::rt::logging::Logger& langgraph_executor_logger();

class LangGraphA2AExecutor : public BaseA2AExecutor {
 public:
  // TypeError "Expected langgraph_agent_instance to be BaseLangGraphAgent, got <class name>" for
  // any other object (a subclass of the graph agent is accepted).
  explicit LangGraphA2AExecutor(std::shared_ptr<ornil::rt::Object> langgraph_agent_instance);

  // The agent every task runs; shared with the application that built it.
  std::shared_ptr<agent::BaseLangGraphAgent> agent;

  // The agent, whose delegation bounds a task's run keeps to.
  const agent::AgentInterface* _served_agent() const override;

  // {"configurable": {<the agent's thread_id_key, "thread_id" when empty>: task_id}}.
  ornil::rt::Map _get_configurable_kwargs(const std::string& task_id) const;

  // Runs the agent's stream for one task and dispatches its records one after another.
  ornil::rt::Awaitable<void> _process_stream(std::string query, ornil::a2a::TaskUpdater updater,
                                             std::string task_id, std::string context_id,
                                             ornil::a2a::EventQueue& event_queue,
                                             ornil::rt::Map metadata) override;
};

}  // namespace ornil_agents::a2a::server
