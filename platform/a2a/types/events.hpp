// What a server sends about a task while it runs: status and artifact updates, and the union of
// everything a streamed reply (or an event queue) can carry.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/a2a/types/artifact.hpp"
#include "platform/a2a/types/message.hpp"
#include "platform/a2a/types/task.hpp"
#include "platform/a2a/types/wire_record.hpp"
#include "runtime/value/tagged_union.hpp"

namespace ornil::a2a {

// {"kind": "status-update", "taskId", "contextId", "status", "final", "metadata"?}
//
// "final" is always written (strict peers require it); reading one without it takes false.
struct TaskStatusUpdateEvent : WireRecord<TaskStatusUpdateEvent> {
  std::string kind = "status-update";
  std::string task_id;
  std::string context_id;
  TaskStatus status;
  bool final = false;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

// {"kind": "artifact-update", "taskId", "contextId", "artifact", "append"?, "lastChunk"?, "metadata"?}
//
// "append" and "lastChunk" are written only when set, so "not said" stays apart from false.
struct TaskArtifactUpdateEvent : WireRecord<TaskArtifactUpdateEvent> {
  std::string kind = "artifact-update";
  std::string task_id;
  std::string context_id;
  Artifact artifact;
  std::optional<bool> append;
  std::optional<bool> last_chunk;
  std::optional<rt::Map> metadata;
  static void describe(rt::FieldTable& f);
};

// The result of one streamed reply, and what an agent puts on its event queue.
using Event = std::variant<Message, Task, TaskStatusUpdateEvent, TaskArtifactUpdateEvent>;

inline constexpr rt::UnionTags<4> kEventTags{.name = "Event",
                                             .key = "kind",
                                             .tags = {"message", "task", "status-update", "artifact-update"},
                                             .errors_at = rt::UnionErrorsAt::Union};

// Picks the kind from the required "kind" key ("message", "task", "status-update",
// "artifact-update"); anything else raises rt::ValidationError.
Event event_from_value(const rt::Value& value);
rt::Value event_to_value(const Event& event);

}  // namespace ornil::a2a

template <>
struct ornil::rt::FieldCodec<ornil::a2a::Event>
    : TaggedUnionCodec<ornil::a2a::Event, ornil::a2a::kEventTags> {};
