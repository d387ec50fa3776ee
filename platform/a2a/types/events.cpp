/*
 * Maps the two update events to their wire objects and converts the Event union to and from a
 * Value. Reading goes through the union's codec, which picks the alternative by its tag.
 */
#include "platform/a2a/types/events.hpp"

namespace ornil::a2a {

void TaskStatusUpdateEvent::describe(rt::FieldTable& f) {
  kind_field(f, &TaskStatusUpdateEvent::kind, "status-update");
  f.field("taskId", &TaskStatusUpdateEvent::task_id).required();
  f.field("contextId", &TaskStatusUpdateEvent::context_id).required();
  f.field("status", &TaskStatusUpdateEvent::status).required();
  // Not required: the member starts as false and keeps that when the key is absent.
  f.field("final", &TaskStatusUpdateEvent::final);
  f.field("metadata", &TaskStatusUpdateEvent::metadata);
}

void TaskArtifactUpdateEvent::describe(rt::FieldTable& f) {
  kind_field(f, &TaskArtifactUpdateEvent::kind, "artifact-update");
  f.field("taskId", &TaskArtifactUpdateEvent::task_id).required();
  f.field("contextId", &TaskArtifactUpdateEvent::context_id).required();
  f.field("artifact", &TaskArtifactUpdateEvent::artifact).required();
  f.field("append", &TaskArtifactUpdateEvent::append);
  f.field("lastChunk", &TaskArtifactUpdateEvent::last_chunk);
  f.field("metadata", &TaskArtifactUpdateEvent::metadata);
}

Event event_from_value(const rt::Value& value) { return rt::validate<Event>(value); }

rt::Value event_to_value(const Event& event) {
  // No wrapper is added around the alternative, since each one writes its own "kind", which
  // event_from_value() needs to read it back.
  return std::visit([](const auto& e) { return e.to_value(); }, event);
}

}  // namespace ornil::a2a
