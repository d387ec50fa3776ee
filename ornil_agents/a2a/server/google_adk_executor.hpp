// The A2A executor of the agent-kit agent: each task runs the agent's status stream in the session
// named by the task id, and every item becomes what the shared dispatch sends.
//
//   auto agent = std::make_shared<GoogleADKAgent>(options);
//   auto executor = std::make_shared<GoogleADKExecutor>(agent);   // what to_a2a builds
//
// A run opens the stream with configurable {"thread_id": task id, "context_id": context id} and
// nothing else: the request's metadata goes only to the dispatch, with every item. Items by
// status: "auth_required" ends the task with one final auth-required status "<message> Visit
// <address>" ("Authorization is required." and DEFAULT_AUTH_URL for what the item lacks);
// "working" is a status update; "completed" the final response (the text as the task's artifact,
// then the final completed status); "failed" an error (final failed status); "canceled" is not
// sent (cancelling the task sends the final canceled status); any other status is a warning. A
// stream that ends without a final item fails the task, so every task ends with one final status.
// An error of the stream or of the dispatch ends the task with one final failed status "Error
// during streaming: <error>" and goes on to the base. Cancellation passes through.
#pragma once

#include <memory>
#include <string>

#include "ornil_agents/a2a/server/base_executor.hpp"
#include "ornil_agents/agent/google_adk_agent.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::a2a::server {

// The logger of this module, "ornil_agents.a2a.server.google_adk_executor".
ornil::rt::logging::Logger& google_adk_executor_logger();

class GoogleADKExecutor : public BaseA2AExecutor {
 public:
  // TypeError "Expected agent to be GoogleADKAgent, got <class name>" for any other object (a
  // subclass of the agent is accepted).
  explicit GoogleADKExecutor(std::shared_ptr<ornil::rt::Object> agent);

  // The agent every task runs; shared with the application that built it.
  std::shared_ptr<agent::GoogleADKAgent> agent;

  // The agent, whose delegation bounds a task's run keeps to.
  const agent::AgentInterface* _served_agent() const override;

  // Runs the agent's status stream for one task and dispatches its items one after another.
  ornil::rt::Awaitable<void> _process_stream(std::string query, ornil::a2a::TaskUpdater updater,
                                             std::string task_id, std::string context_id,
                                             ornil::a2a::EventQueue& event_queue,
                                             ornil::rt::Map metadata) override;
};

}  // namespace ornil_agents::a2a::server
