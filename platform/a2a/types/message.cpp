/*
 * Maps a message to its wire object, where role, parts and messageId must be present and kind
 * carries the fixed text "message", the tag that marks a message within an Event.
 */
#include "platform/a2a/types/message.hpp"

namespace ornil::a2a {

void Message::describe(rt::FieldTable& f) {
  kind_field(f, &Message::kind, "message");
  f.field("role", &Message::role).required();
  f.field("parts", &Message::parts).required();
  f.field("messageId", &Message::message_id).required();
  f.field("taskId", &Message::task_id);
  f.field("contextId", &Message::context_id);
  f.field("referenceTaskIds", &Message::reference_task_ids);
  f.field("metadata", &Message::metadata);
  f.field("extensions", &Message::extensions);
}

}  // namespace ornil::a2a
