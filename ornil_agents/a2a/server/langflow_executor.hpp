// The A2A executor of a Langflow agent: each task runs the agent's A2A event stream in the Langflow
// session named by the task id, and every record of it goes to the shared dispatch.
//
//   auto agent = std::make_shared<LangflowAgent>(LangflowAgentOptions{.name = "support", ...});
//   auto executor = std::make_shared<LangflowA2AExecutor>(agent);   // what to_a2a builds
//
// A run opens the stream with {"configurable": {"thread_id": task id}} and, when the request
// carried metadata, that metadata (the same map) under "metadata". Each record's metadata, when it
// is a non-empty mapping, is merged into the run's running metadata (a copy of the request's),
// which the dispatch gets with the record; anything else is skipped. At the first record that
// finishes the task the stream is closed there and then; a stream that runs out before that fails
// the task. An error of the stream or of the dispatch ends the task with one final failed status
// "Error during Langflow execution: <error>" and goes on to the base, which sends nothing more.
// Cancellation passes through untouched.
//
// Not exported by ornil_agents/a2a/server.hpp: include this header by its path.
#pragma once

#include <memory>
#include <string>

#include "ornil_agents/a2a/server/base_executor.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::agent {
class LangflowAgent;
}

namespace ornil_agents::a2a::server {

// The logger of this module, "ornil_agents.a2a.server.langflow_executor".
ornil::rt::logging::Logger& langflow_executor_logger();

class LangflowA2AExecutor : public BaseA2AExecutor {
 public:
  // TypeError "Expected LangflowAgent instance, got <class name>" for any other object (a subclass
  // of the Langflow agent is accepted); else the info line "Initialized LangflowA2AExecutor for
  // agent '<name>'".
  explicit LangflowA2AExecutor(std::shared_ptr<ornil::rt::Object> langflow_agent_instance);

  // The agent every task runs; shared with the application that built it.
  std::shared_ptr<agent::LangflowAgent> agent;

  // The agent, whose delegation bounds a task's run keeps to.
  const agent::AgentInterface* _served_agent() const override;

  // {"configurable": {"thread_id": task_id}}, a new map on every call.
  ornil::rt::Map _get_configurable_kwargs(const std::string& task_id) const;

  // Runs the agent's stream for one task and dispatches its records one after another.
  ornil::rt::Awaitable<void> _process_stream(std::string query, ornil::a2a::TaskUpdater updater,
                                             std::string task_id, std::string context_id,
                                             ornil::a2a::EventQueue& event_queue,
                                             ornil::rt::Map metadata) override;
};

}  // namespace ornil_agents::a2a::server
