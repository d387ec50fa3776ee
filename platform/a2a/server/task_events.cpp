/*
 * Folds the events of a run, one at a time, into the task kept for it. The by-value form settles
 * what happens when there is no task yet, then leaves the change to the in-place form, which picks
 * the rule by event type. Both test for a terminal state first.
 */
#include "platform/a2a/server/task_events.hpp"

#include "platform/a2a/server/task_updater.hpp"

namespace ornil::a2a {
namespace {

// The submitted state is a starting point: the event that caused the creation is applied right
// after.
Task new_task(const std::string& task_id, const std::string& context_id, const Message& first_message) {
  Task task;
  task.id = task_id;
  task.context_id = context_id;
  task.status.state = TaskState::submitted;
  task.history.emplace();  // not from a braced list: that would copy the message twice
  task.history->push_back(first_message);
  return task;
}

void apply_status(Task& task, const TaskStatusUpdateEvent& event) {
  // Must run before the status is replaced, or the old message would be lost.
  if (task.status.message) {
    if (!task.history) task.history.emplace();
    task.history->push_back(*task.status.message);
  }
  task.status = event.status;
  if (event.metadata) {
    if (!task.metadata) task.metadata.emplace();
    // Merges by key: {a: 1, b: 2} updated with {b: 3} becomes {a: 1, b: 3}.
    for (const auto& [key, value] : *event.metadata) (*task.metadata)[key] = value;
  }
}

void apply_artifact(Task& task, const TaskArtifactUpdateEvent& event) {
  if (!task.artifacts) task.artifacts.emplace();
  std::vector<Artifact>& artifacts = *task.artifacts;
  for (Artifact& artifact : artifacts) {
    if (artifact.artifact_id != event.artifact.artifact_id) continue;
    // An absent flag counts as false. Appending one part to an artifact of two leaves three, and
    // its name and metadata stay as they were.
    if (event.append.value_or(false)) {
      artifact.parts.insert(artifact.parts.end(), event.artifact.parts.begin(), event.artifact.parts.end());
    } else {
      artifact = event.artifact;
    }
    return;
  }
  // Reached when no id matched, even if the event asked to append.
  artifacts.push_back(event.artifact);
}

}  // namespace

std::optional<Task> apply_event(std::optional<Task> task, const Event& event, const Message& first_message) {
  if (task && is_terminal(task->status.state)) return task;
  if (const auto* whole = std::get_if<Task>(&event)) return *whole;
  if (!task) {
    if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event))
      task = new_task(status->task_id, status->context_id, first_message);
    else if (const auto* artifact = std::get_if<TaskArtifactUpdateEvent>(&event))
      task = new_task(artifact->task_id, artifact->context_id, first_message);
    else
      return task;
  }
  apply_event(*task, event);
  return task;
}

void apply_event(Task& task, const Event& event) {
  if (is_terminal(task.status.state)) return;
  if (const auto* whole = std::get_if<Task>(&event)) {
    task = *whole;
  } else if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event)) {
    apply_status(task, *status);
  } else if (const auto* artifact = std::get_if<TaskArtifactUpdateEvent>(&event)) {
    apply_artifact(task, *artifact);
  }
}

}  // namespace ornil::a2a
