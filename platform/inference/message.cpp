/*
 * Builds conversation entries and reduces an entry's content to plain text. The factories give the
 * role and content to the private constructor and fill in tool results or tool calls afterwards.
 */
#include "platform/inference/message.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;

Message Message::system(rt::Value content) { return Message(MessageRole::SYSTEM, std::move(content)); }

Message Message::user(rt::Value content) { return Message(MessageRole::USER, std::move(content)); }

Message Message::user(std::vector<ToolResult> tool_results) {
  // Null content marks an entry that holds only tool results; wire_messages then adds no user
  // entry after them.
  Message message(MessageRole::USER, nullptr);
  message.tool_results_ = std::move(tool_results);
  return message;
}

Message Message::assistant(rt::Value content, std::vector<ToolCall> tool_calls) {
  Message message(MessageRole::ASSISTANT, std::move(content));
  message.tool_calls_ = std::move(tool_calls);
  return message;
}

Message Message::assistant(std::vector<ToolCall> tool_calls) {
  return assistant(nullptr, std::move(tool_calls));
}

std::string Message::text() const {
  if (content_.is_text()) return content_.as_text();
  // Null content gives an empty text. The list ["a", {"type": "text", "text": "b"}] gives "ab";
  // image parts are skipped.
  std::string text;
  if (!content_.is_list()) return text;
  for (const rt::Value& part : content_.as_list()) {
    if (part.is_text()) {
      text += part.as_text();
    } else if (part.is_map()) {
      const rt::Map& map = part.as_map();
      const rt::Value* type = map.find("type");
      const rt::Value* piece = map.find("text");
      if (type && type->is_text() && type->as_text() == "text" && piece && piece->is_text())
        text += piece->as_text();
    }
  }
  return text;
}

}  // namespace ornil_inference
