// Runs an agent on one message of a session and reports each step as an event.
//
//   auto service = std::make_shared<InMemorySessionService>();
//   service->create_session("app", "user", "s-1");
//   Runner runner(agent, "app", service);
//   auto events = runner.run_async("user", "s-1", Content{"user", {Part::from_text("Hi")}});
//   while (auto event = co_await events.next()) ...   // nothing runs before the first next()
//
// A run appends the user's message to the session, then turns: one model call (not streamed) on
// the session's conversation with the agent's instruction, tools and temperature, reported as a
// model event; when the model called functions, they run at once, concurrently, and one event
// reports their responses in the calls' order; then the next turn. The run ends with a model event
// that calls nothing (the final response). A call of TRANSFER_TO_AGENT hands the rest of the run to
// that agent of the tree (its events are authored by it). A tool that requested a credential makes
// the run end after the responses' event with one more event: a call of
// REQUEST_CREDENTIAL_FUNCTION per such tool (args {"function_call_id", "auth_config"}), its id
// listed as long-running. Every event is in the session before it is handed out.
//
// Errors surface while reading: a missing session (ValueError), a model call that failed, a tool's
// error, a function the agent does not offer (ValueError), an unknown transfer target (ValueError),
// more model calls than the run configuration's max_llm_calls (RuntimeError).
#pragma once

#include <memory>
#include <string>

#include "platform/adk/event.hpp"
#include "platform/adk/llm_agent.hpp"
#include "platform/adk/run_config.hpp"
#include "platform/adk/session.hpp"
#include "runtime/async/stream.hpp"

namespace ornil::adk {

class Runner {
 public:
  Runner(std::shared_ptr<const LlmAgent> agent, std::string app_name,
         std::shared_ptr<InMemorySessionService> session_service);

  const std::shared_ptr<const LlmAgent>& agent() const noexcept { return agent_; }
  const std::string& app_name() const noexcept { return app_name_; }

  // The stream holds the agent and the service; the runner itself may go first.
  rt::AsyncStream<Event> run_async(std::string user_id, std::string session_id, Content new_message,
                                   RunConfig run_config = {}) const;

 private:
  std::shared_ptr<const LlmAgent> agent_;
  std::string app_name_;
  std::shared_ptr<InMemorySessionService> session_service_;
};

}  // namespace ornil::adk
