/*
 * Binds the record's two keys to its members, so validation rejects a map lacking either.
 */
#include "ornil_agents/types/chat_message.hpp"

namespace ornil_agents::types {

void ChatMessage::describe(ornil::rt::FieldTable& f) {
  f.field("role", &ChatMessage::role).required();
  f.field("content", &ChatMessage::content).required();
}

}  // namespace ornil_agents::types
