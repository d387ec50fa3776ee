/*
 * Binds the members of a task and its status to their wire keys.
 */
#include "platform/a2a/types/task.hpp"

namespace ornil::a2a {

void TaskStatus::describe(rt::FieldTable& f) {
  // Input without a state is refused; the member's default, unknown, serves only objects built in
  // code.
  f.field("state", &TaskStatus::state).required();
  f.field("message", &TaskStatus::message);
  f.field("timestamp", &TaskStatus::timestamp);
}

void Task::describe(rt::FieldTable& f) {
  kind_field(f, &Task::kind, "task");
  f.field("id", &Task::id).required();
  f.field("contextId", &Task::context_id).required();
  f.field("status", &Task::status).required();
  f.field("history", &Task::history);
  f.field("artifacts", &Task::artifacts);
  f.field("metadata", &Task::metadata);
}

}  // namespace ornil::a2a
