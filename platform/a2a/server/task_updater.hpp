// The usual way an executor reports on one task: each call puts one status or artifact update for
// that task on the queue, stamped with the current UTC time.
//
//   TaskUpdater updater(queue, *context.task_id(), *context.context_id());
//   if (!context.current_task()) co_await updater.submit();
//   co_await updater.start_work();
//   std::vector<Part> parts{TextPart{...}};
//   co_await updater.add_artifact(parts, "answer");
//   co_await updater.complete();
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/a2a/server/event_queue.hpp"

namespace ornil::a2a {

class TaskUpdater {
 public:
  TaskUpdater(EventQueue& event_queue, std::string task_id, std::string context_id);

  EventQueue& event_queue() const noexcept { return event_queue_; }
  const std::string& task_id() const noexcept { return task_id_; }
  const std::string& context_id() const noexcept { return context_id_; }

  // Raises RuntimeError once a terminal state (completed, canceled, failed, rejected) was sent:
  // a finished task takes no more updates. `timestamp` defaults to now.
  rt::Awaitable<void> update_status(TaskState state, std::optional<Message> message = std::nullopt,
                                    bool final = false, std::optional<std::string> timestamp = std::nullopt,
                                    std::optional<rt::Map> metadata = std::nullopt);

  // An artifact update; a new random artifact id when none is given.
  rt::Awaitable<void> add_artifact(std::vector<Part> parts, std::optional<std::string> name = std::nullopt,
                                   std::optional<std::string> artifact_id = std::nullopt,
                                   std::optional<rt::Map> metadata = std::nullopt,
                                   std::optional<bool> append = std::nullopt,
                                   std::optional<bool> last_chunk = std::nullopt);

  // Not final: the task goes on.
  rt::Awaitable<void> submit(std::optional<Message> message = std::nullopt);
  rt::Awaitable<void> start_work(std::optional<Message> message = std::nullopt);
  // The client is asked for more; final unless told otherwise, as the task waits for it.
  rt::Awaitable<void> requires_input(std::optional<Message> message = std::nullopt, bool final = true);
  rt::Awaitable<void> requires_auth(std::optional<Message> message = std::nullopt, bool final = true);
  // Terminal and final.
  rt::Awaitable<void> complete(std::optional<Message> message = std::nullopt);
  rt::Awaitable<void> failed(std::optional<Message> message = std::nullopt);
  rt::Awaitable<void> reject(std::optional<Message> message = std::nullopt);
  rt::Awaitable<void> cancel(std::optional<Message> message = std::nullopt);

  // An agent message with these parts, a new message id and this task's ids.
  Message new_agent_message(std::vector<Part> parts, std::optional<rt::Map> metadata = std::nullopt) const;

 private:
  rt::Awaitable<void> send_status(TaskState state, std::optional<Message> message, bool final,
                                  std::optional<std::string> timestamp, std::optional<rt::Map> metadata);
  rt::Awaitable<void> send_artifact(std::vector<Part> parts, std::optional<std::string> name,
                                    std::optional<std::string> artifact_id, std::optional<rt::Map> metadata,
                                    std::optional<bool> append, std::optional<bool> last_chunk);

  EventQueue& event_queue_;
  std::string task_id_;
  std::string context_id_;
  bool terminal_sent_ = false;
};

// True for the states a task never leaves: completed, canceled, failed, rejected.
bool is_terminal(TaskState state);

// The current UTC time in ISO 8601, as status timestamps carry it.
std::string utc_timestamp();

}  // namespace ornil::a2a
