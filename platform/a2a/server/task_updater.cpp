/*
 * Turns an executor's calls into status and artifact events for one task and puts them on its
 * queue. The named state calls all go through update_status() to send_status(), which fills in the
 * ids and the time and remembers that a terminal state was sent. From then on, further status
 * updates are refused. Artifacts take a separate path that ends at the same queue.
 */
#include "platform/a2a/server/task_updater.hpp"

#include "runtime/text/uuid.hpp"
#include "runtime/time/datetime.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::a2a {

// The states that wait for input or authentication are not among these: their updates may be final
// for the exchange, yet the task can still move on.
bool is_terminal(TaskState state) {
  return state == TaskState::completed || state == TaskState::canceled || state == TaskState::failed ||
         state == TaskState::rejected;
}

std::string utc_timestamp() { return rt::isoformat(rt::utc_now()); }

// The queue is kept by reference, so it must outlive the updater.
TaskUpdater::TaskUpdater(EventQueue& event_queue, std::string task_id, std::string context_id)
    : event_queue_(event_queue), task_id_(std::move(task_id)), context_id_(std::move(context_id)) {}

// The public operations are plain functions over these coroutines: GCC 12 mishandles defaulted
// class-type parameters of coroutines.
rt::Awaitable<void> TaskUpdater::update_status(TaskState state, std::optional<Message> message, bool final,
                                               std::optional<std::string> timestamp,
                                               std::optional<rt::Map> metadata) {
  return send_status(state, std::move(message), final, std::move(timestamp), std::move(metadata));
}

rt::Awaitable<void> TaskUpdater::add_artifact(std::vector<Part> parts, std::optional<std::string> name,
                                              std::optional<std::string> artifact_id,
                                              std::optional<rt::Map> metadata, std::optional<bool> append,
                                              std::optional<bool> last_chunk) {
  return send_artifact(std::move(parts), std::move(name), std::move(artifact_id), std::move(metadata), append,
                       last_chunk);
}

rt::Awaitable<void> TaskUpdater::send_status(TaskState state, std::optional<Message> message, bool final,
                                             std::optional<std::string> timestamp,
                                             std::optional<rt::Map> metadata) {
  if (terminal_sent_) throw rt::RuntimeError("Task is already in a terminal state.");
  if (is_terminal(state)) {
    // Set before the enqueue is awaited, so a second status call made while this one is suspended
    // is already refused.
    terminal_sent_ = true;
    // Overrides the argument: a failed state passed with final false still goes out as final.
    final = true;
  }
  TaskStatusUpdateEvent event;
  event.task_id = task_id_;
  event.context_id = context_id_;
  event.status.state = state;
  event.status.message = std::move(message);
  // A timestamp from the caller is passed on as given, with no check of its format.
  event.status.timestamp = timestamp ? std::move(timestamp) : std::optional<std::string>(utc_timestamp());
  event.final = final;
  event.metadata = std::move(metadata);
  co_await event_queue_.enqueue_event(Event(std::move(event)));
}

rt::Awaitable<void> TaskUpdater::send_artifact(std::vector<Part> parts, std::optional<std::string> name,
                                               std::optional<std::string> artifact_id,
                                               std::optional<rt::Map> metadata, std::optional<bool> append,
                                               std::optional<bool> last_chunk) {
  TaskArtifactUpdateEvent event;
  event.task_id = task_id_;
  event.context_id = context_id_;
  // Artifacts are matched by id when events are applied to a task, so a caller that means to
  // append later chunks must pass the same id each time. Without one, two calls make two
  // artifacts.
  event.artifact.artifact_id = artifact_id ? std::move(*artifact_id) : rt::Uuid::random4().str();
  event.artifact.name = std::move(name);
  event.artifact.parts = std::move(parts);
  event.artifact.metadata = std::move(metadata);
  // Both flags stay optional, so "not given" remains distinct from false in the event.
  event.append = append;
  event.last_chunk = last_chunk;
  co_await event_queue_.enqueue_event(Event(std::move(event)));
}

rt::Awaitable<void> TaskUpdater::submit(std::optional<Message> message) {
  return update_status(TaskState::submitted, std::move(message));
}
rt::Awaitable<void> TaskUpdater::start_work(std::optional<Message> message) {
  return update_status(TaskState::working, std::move(message));
}
rt::Awaitable<void> TaskUpdater::requires_input(std::optional<Message> message, bool final) {
  // Final here does not set the terminal flag, so start_work() is still accepted once the client
  // has answered.
  return update_status(TaskState::input_required, std::move(message), final);
}
rt::Awaitable<void> TaskUpdater::requires_auth(std::optional<Message> message, bool final) {
  return update_status(TaskState::auth_required, std::move(message), final);
}
rt::Awaitable<void> TaskUpdater::complete(std::optional<Message> message) {
  // After this or any other terminal call, a further status call, such as cancel() after
  // complete(), raises RuntimeError.
  return update_status(TaskState::completed, std::move(message), true);
}
rt::Awaitable<void> TaskUpdater::failed(std::optional<Message> message) {
  return update_status(TaskState::failed, std::move(message), true);
}
rt::Awaitable<void> TaskUpdater::reject(std::optional<Message> message) {
  return update_status(TaskState::rejected, std::move(message), true);
}
rt::Awaitable<void> TaskUpdater::cancel(std::optional<Message> message) {
  return update_status(TaskState::canceled, std::move(message), true);
}

// Only builds the message and sends nothing; it reaches the client when passed to a status call
// such as complete().
Message TaskUpdater::new_agent_message(std::vector<Part> parts, std::optional<rt::Map> metadata) const {
  Message message;
  message.role = Role::agent;
  message.parts = std::move(parts);
  message.message_id = rt::Uuid::random4().str();
  message.task_id = task_id_;
  message.context_id = context_id_;
  message.metadata = std::move(metadata);
  return message;
}

}  // namespace ornil::a2a
