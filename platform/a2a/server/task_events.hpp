// How the events of a run change the task a server keeps.
#pragma once

#include <optional>

#include "platform/a2a/types/events.hpp"

namespace ornil::a2a {

// The task after the event. A task in a terminal state never changes: every event leaves it as it
// is. Otherwise a task event replaces it. A status update replaces its status, moving
// the previous status message into the history; without a task yet, it makes one with `first_message`
// as its history. An artifact update with "append" true extends the parts of the artifact of that
// id; otherwise it replaces that artifact or adds it. A message changes nothing and gives `task`.
std::optional<Task> apply_event(std::optional<Task> task, const Event& event, const Message& first_message);

// The same change made to an existing task in place.
void apply_event(Task& task, const Event& event);

}  // namespace ornil::a2a
