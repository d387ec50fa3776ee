#include "platform/a2a/types/events.hpp"

#include <string_view>

#include "platform/a2a/types/detail/refuse.hpp"

namespace ornil::a2a {

void TaskStatusUpdateEvent::describe(rt::FieldTable& f) {
  kind_field(f, &TaskStatusUpdateEvent::kind, "status-update");
  f.field("taskId", &TaskStatusUpdateEvent::task_id).required();
  f.field("contextId", &TaskStatusUpdateEvent::context_id).required();
  f.field("status", &TaskStatusUpdateEvent::status).required();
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

namespace {

[[noreturn]] void refuse(std::vector<std::string> loc, std::string msg, std::string type) {
  detail::refuse("Event", std::move(loc), std::move(msg), std::move(type));
}

}  // namespace

Event event_from_value(const rt::Value& value) {
  if (!value.is_map()) refuse({}, "Input should be a valid dictionary", "dict_type");
  const rt::Value* kind = value.find("kind");
  if (!kind) refuse({}, "Unable to extract tag using discriminator 'kind'", "union_tag_not_found");
  if (!kind->is_text()) refuse({"kind"}, "Input should be a valid string", "string_type");
  const std::string& tag = kind->as_text();
  if (tag == "message") return Message::from_value(value);
  if (tag == "task") return Task::from_value(value);
  if (tag == "status-update") return TaskStatusUpdateEvent::from_value(value);
  if (tag == "artifact-update") return TaskArtifactUpdateEvent::from_value(value);
  refuse({},
         "Input tag '" + tag +
             "' found using 'kind' does not match any of the expected tags: 'message', 'task', "
             "'status-update', 'artifact-update'",
         "union_tag_invalid");
}

rt::Value event_to_value(const Event& event) {
  return std::visit([](const auto& e) { return e.to_value(); }, event);
}

}  // namespace ornil::a2a
