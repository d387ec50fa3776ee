/*
 * Builds an agent's text message around a fresh id; a context or task id that is not given stays
 * empty.
 */
#include "platform/a2a/utils/message.hpp"

#include <utility>

#include "runtime/text/uuid.hpp"

namespace ornil::a2a {

Message new_agent_text_message(std::string text, std::optional<std::string> context_id,
                               std::optional<std::string> task_id) {
  TextPart part;
  part.text = std::move(text);
  Message message;
  message.role = Role::agent;
  // emplace_back wraps the TextPart in a Part through its converting constructor.
  message.parts.emplace_back(std::move(part));
  message.message_id = rt::Uuid::random4().str();
  message.task_id = std::move(task_id);
  message.context_id = std::move(context_id);
  return message;
}

}  // namespace ornil::a2a
