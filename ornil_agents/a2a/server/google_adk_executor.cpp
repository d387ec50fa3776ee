// One A2A task served by the agent-kit agent: its status stream in the task's session, its items
// dispatched in order, an authorisation request as the task's final status.
#include "ornil_agents/a2a/server/google_adk_executor.hpp"

#include <exception>

#include "ornil_agents/agent/a2a_event.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/a2a/utils/message.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::a2a::server {

namespace rt = ornil::rt;
namespace pa = ornil::a2a;
using schema::A2AStreamEventType;

namespace {

// "<message> Visit <address>", the item's values where it has them.
std::string authorisation_text(const rt::Map& item, const std::string& default_url) {
  // Content that is not a map supplies neither value, so both defaults apply. A content of
  // {"message": "Sign in."} gives "Sign in. Visit " followed by the default address.
  const rt::Value content = item.get("content", rt::Map{});
  const rt::Value* url = content.is_map() ? content.find("auth_url") : nullptr;
  const rt::Value* message = content.is_map() ? content.find("message") : nullptr;
  // Presence decides, not type: a value that is there but is not a text is shown in its text form
  // instead of the default.
  const std::string shown_url = url ? (url->is_text() ? url->as_text() : url->str()) : default_url;
  const std::string shown_message =
      message ? (message->is_text() ? message->as_text() : message->str()) : "Authorization is required.";
  return shown_message + " Visit " + shown_url;
}

// The dispatch's record for a status item; none for one it does not send.
std::optional<schema::A2AEvent> event_for(const agent::GoogleADKAgent& agent, const rt::Map& item) {
  const rt::Value status = item.get("status");
  // Missing content becomes an empty text rather than null.
  const rt::Value content = item.get("content", "");
  if (status == rt::Value("working"))
    return agent::create_a2a_event(agent.name, A2AStreamEventType::STATUS_UPDATE, content);
  if (status == rt::Value("completed"))
    return agent::create_a2a_event(agent.name, A2AStreamEventType::FINAL_RESPONSE, content,
                                   {.is_final = true});
  if (status == rt::Value("failed"))
    return agent::create_a2a_event(agent.name, A2AStreamEventType::ERROR, content, {.is_final = true});
  // Cancelling the task sends its final canceled status; the stream raises the cancellation next.
  if (status == rt::Value("canceled")) return std::nullopt;
  // An item without a known status, or with none at all, is logged and skipped; it neither ends
  // nor fails the task by itself.
  google_adk_executor_logger().warning("Unknown status in ADK stream item: " + status.repr());
  return std::nullopt;
}

}  // namespace

rt::logging::Logger& google_adk_executor_logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.a2a.server.google_adk_executor");
  return instance;
}

// The member named agent does not hide the namespace here, because a name before :: is looked up
// only among namespaces, types and templates.
GoogleADKExecutor::GoogleADKExecutor(std::shared_ptr<rt::Object> agent_instance)
    : agent(agent_of_kind<agent::GoogleADKAgent>(agent_instance, "Expected agent to be GoogleADKAgent")) {}

const agent::AgentInterface* GoogleADKExecutor::_served_agent() const { return agent.get(); }

// The texts, updater and metadata are taken by value, so they live in the coroutine's frame across
// suspensions. The event queue is a reference and must outlive the run.
rt::Awaitable<void> GoogleADKExecutor::_process_stream(std::string query, pa::TaskUpdater updater,
                                                       std::string task_id, std::string context_id,
                                                       pa::EventQueue& event_queue, rt::Map metadata) {
  std::exception_ptr failure;
  try {
    const std::string default_url = agent::DEFAULT_AUTH_URL;
    rt::AsyncStream<rt::Map> stream = agent->arun_a2a_stream(
        std::move(query), rt::make_map({{"thread_id", task_id}, {"context_id", context_id}}));
    bool finished = false;
    while (std::optional<rt::Map> item = co_await stream.next()) {
      // Handled before event_for, because the shared dispatch has no branch that sends an
      // auth_required state.
      if (item->get("status") == rt::Value("auth_required")) {
        StatusUpdateParams params{
            .metadata = std::nullopt, .final = true, .task_id = task_id, .context_id = context_id};
        co_await _update_status(
            updater, pa::TaskState::auth_required,
            pa::new_agent_text_message(authorisation_text(*item, default_url), context_id, task_id),
            std::move(params));
        // Without this, the check after the loop would send a second, failed final status.
        finished = true;
        break;
      }
      std::optional<schema::A2AEvent> event = event_for(*agent, *item);
      // Skipped items leave finished false, so a stream made up only of such items still ends in
      // _handle_stream_end.
      if (!event) continue;
      // The event and the metadata are locals of this frame, which keeps the reference and pointer
      // valid until the dispatch completes. Empty metadata is passed as null.
      finished = co_await _handle_stream_event(*event, updater, task_id, context_id, event_queue,
                                               metadata.empty() ? nullptr : &metadata);
      if (finished) break;
    }
    // Closed here, not whenever the frame goes: the stream's run ends now, in this task.
    co_await stream.aclose();
    if (!finished) co_await _handle_stream_end(updater, task_id, context_id);
  } catch (...) {
    // Cancellation is rethrown at once, so no failed status is sent for it. Any other error is
    // only stored, because co_await is not allowed inside a handler.
    if (rt::is_cancellation(std::current_exception())) {
      google_adk_executor_logger().info("ADK Stream processing for task " + task_id + " was cancelled.");
      throw;
    }
    failure = rt::current_ordinary_error();
  }
  // Runs after the handler has ended, so the failed status can be awaited. _fail_stream rethrows
  // the error, so this coroutine ends with it too.
  if (failure)
    co_await _fail_stream(failure, google_adk_executor_logger(), "Error during ADK agent streaming for task ",
                          "Error during streaming: ", updater, task_id, context_id);
}

}  // namespace ornil_agents::a2a::server
