// A task: the unit of work a server keeps for a client, with its status, history and artifacts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/a2a/types/artifact.hpp"
#include "platform/a2a/types/message.hpp"
#include "platform/a2a/types/wire_record.hpp"
#include "runtime/value/enums.hpp"

namespace ornil::a2a {

// The wire values are hyphenated; the member names use underscores.
ORNIL_STRING_ENUM(TaskState, (submitted, "submitted"), (working, "working"),
                  (input_required, "input-required"), (completed, "completed"), (canceled, "canceled"),
                  (failed, "failed"), (rejected, "rejected"), (auth_required, "auth-required"),
                  (unknown, "unknown"));

// {"state", "message"?, "timestamp"? (ISO 8601 text)}
struct TaskStatus : WireRecord<TaskStatus> {
  TaskState state = TaskState::unknown;
  std::optional<Message> message;
  std::optional<std::string> timestamp;
  static void describe(rt::FieldTable& f);
};

// {"kind": "task", "id", "contextId", "status", "history"?, "artifacts"?, "metadata"?}
struct Task : WireRecord<Task> {
  std::string kind = "task";
  std::string id;
  std::string context_id;
  TaskStatus status;
  std::optional<std::vector<Message>> history;
  std::optional<std::vector<Artifact>> artifacts;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

}  // namespace ornil::a2a
