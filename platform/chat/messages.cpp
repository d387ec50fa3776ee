/*
 * Writes messages to their map form and builds printing and comparison on top of it.
 * BaseMessage::to_value fixes the order of the fields and calls two virtual hooks, one after the
 * content and one at the very end, through which a kind adds its own. Since repr and equals both
 * work on that form, a field that no hook writes is neither printed nor compared.
 */
#include "platform/chat/messages.hpp"

#include "runtime/value/errors.hpp"

namespace ornil::lc {

namespace {

rt::Value optional_text(const std::optional<std::string>& text) {
  return text ? rt::Value(*text) : rt::Value();
}

template <class Item>
rt::Value list_of_forms(const std::vector<Item>& items) {
  rt::List forms;
  forms.reserve(items.size());
  for (const Item& item : items) forms.push_back(item.to_value());
  return rt::make_list(std::move(forms));
}

// An empty text, zero and false count as set, so repr still shows a name that is present but
// empty.
bool is_unset(const rt::Value& v) {
  return v.is_null() || (v.is_list() && v.as_list().empty()) || (v.is_map() && v.as_map().empty());
}

}  // namespace

std::string_view message_type_tag(MessageType type) noexcept {
  switch (type) {
    case MessageType::System: return "system";
    case MessageType::Human: return "human";
    case MessageType::AI: return "ai";
    case MessageType::AIChunk: return "ai_chunk";
    case MessageType::Tool: return "tool";
    case MessageType::Chat: return "chat";
  }
  return "unknown";
}

rt::Value BaseMessage::to_value() const {
  rt::Map form;
  form.set("type", message_type_tag(type()));
  form.set("content", content.to_value());
  write_kind_fields(form);
  form.set("id", optional_text(id));
  form.set("name", optional_text(name));
  form.set("additional_kwargs", rt::make_map(additional_kwargs).deep_copy());
  form.set("response_metadata", rt::make_map(response_metadata).deep_copy());
  // Has to stay last: the clash check for extras looks at the names already in the form. Run
  // earlier, it would let an extra called "id" through, and the message's own id would then
  // overwrite it.
  write_extra_fields(form);
  return rt::make_map(std::move(form));
}

void BaseMessage::write_kind_fields(rt::Map&) const {}
void BaseMessage::write_extra_fields(rt::Map&) const {}

std::string BaseMessage::repr() const {
  std::string out = type_name() + "(";
  bool first = true;
  const rt::Value form = to_value();
  for (const auto& [key, value] : form.as_map()) {
    // The type is left out because the class name already shows it; the content is printed even
    // when empty.
    if (key == "type" || (key != "content" && is_unset(value))) continue;
    if (!first) out += ", ";
    first = false;
    out += key + "=" + value.repr();
  }
  return out + ")";
}

bool BaseMessage::equals(const rt::Object& other) const {
  const auto* message = dynamic_cast<const BaseMessage*>(&other);
  // The kinds are compared first, which spares building two full forms when they differ.
  return message && message->type() == type() && message->to_value() == to_value();
}

void AIMessage::write_kind_fields(rt::Map& form) const {
  form.set("tool_calls", list_of_forms(tool_calls));
  form.set("usage_metadata", usage_metadata ? usage_metadata->to_value() : rt::Value());
}

void AIMessageChunk::write_kind_fields(rt::Map& form) const {
  // The base call puts the tool calls and usage ahead of the chunks; without it a chunk's form
  // would lack both.
  AIMessage::write_kind_fields(form);
  form.set("tool_call_chunks", list_of_forms(tool_call_chunks));
}

void ToolMessage::write_kind_fields(rt::Map& form) const { form.set("tool_call_id", tool_call_id); }

void ToolMessage::write_extra_fields(rt::Map& form) const {
  for (const auto& [key, value] : extras) {
    // repr and equals build the form too, so they can also throw for such a message.
    if (form.contains(key)) {
      throw rt::ValueError("ToolMessage extra field '" + key + "' has the name of a message field");
    }
    form.set(key, value.deep_copy());
  }
}

void ChatMessage::write_kind_fields(rt::Map& form) const { form.set("role", role); }

// Each kind says what it is: no cast, which a conversation's every message pays at every turn.
bool is_system_message(const BaseMessage& message) noexcept { return message.type() == MessageType::System; }
bool is_human_message(const BaseMessage& message) noexcept { return message.type() == MessageType::Human; }
bool is_ai_message(const BaseMessage& message) noexcept {
  const MessageType type = message.type();
  return type == MessageType::AI || type == MessageType::AIChunk;
}
bool is_ai_message_chunk(const BaseMessage& message) noexcept {
  return message.type() == MessageType::AIChunk;
}
bool is_tool_message(const BaseMessage& message) noexcept { return message.type() == MessageType::Tool; }
bool is_chat_message(const BaseMessage& message) noexcept { return message.type() == MessageType::Chat; }

}  // namespace ornil::lc
