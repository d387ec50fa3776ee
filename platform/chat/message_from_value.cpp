#include "platform/chat/detail/value_fields.hpp"
#include "platform/chat/messages.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lc {

namespace {

// Reads a list field item by item; an error in an item says which one.
template <class Item>
std::vector<Item> read_items(detail::FieldReader& reader, std::string_view key,
                             Item (*read_item)(const rt::Value&)) {
  std::vector<Item> items;
  const rt::List* list = reader.optional_list(key);
  if (!list) return items;
  items.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    std::string context = reader.what() + " field '" + std::string(key) + "' item " + std::to_string(i);
    items.push_back(detail::with_context(context, [&] { return read_item((*list)[i]); }));
  }
  return items;
}

void read_common_fields(detail::FieldReader& reader, BaseMessage& message) {
  message.id = reader.optional_text("id");
  message.name = reader.optional_text("name");
  message.additional_kwargs = reader.map_or_empty("additional_kwargs");
  message.response_metadata = reader.map_or_empty("response_metadata");
}

void read_ai_fields(detail::FieldReader& reader, AIMessage& message) {
  message.tool_calls = read_items(reader, "tool_calls", &ToolCall::from_value);
  const rt::Value* usage = reader.optional("usage_metadata");
  if (usage && !usage->is_null()) {
    message.usage_metadata = detail::with_context(reader.what() + " field 'usage_metadata'",
                                                  [&] { return UsageMetadata::from_value(*usage); });
  }
}

template <class Message, class... Args>
std::shared_ptr<Message> start(MessageContent content, Args&&... args) {
  return std::make_shared<Message>(std::move(content), std::forward<Args>(args)...);
}

MessagePtr read_message(detail::FieldReader& reader, MessageType type) {
  const rt::Value& raw_content = reader.required("content");
  MessageContent content = detail::with_context(reader.what() + " field 'content'",
                                                [&] { return MessageContent::from_value(raw_content); });
  switch (type) {
    case MessageType::System: {
      auto message = start<SystemMessage>(std::move(content));
      read_common_fields(reader, *message);
      reader.refuse_unread();
      return message;
    }
    case MessageType::Human: {
      auto message = start<HumanMessage>(std::move(content));
      read_common_fields(reader, *message);
      reader.refuse_unread();
      return message;
    }
    case MessageType::AI: {
      auto message = start<AIMessage>(std::move(content));
      read_ai_fields(reader, *message);
      read_common_fields(reader, *message);
      reader.refuse_unread();
      return message;
    }
    case MessageType::AIChunk: {
      auto message = start<AIMessageChunk>(std::move(content));
      read_ai_fields(reader, *message);
      message->tool_call_chunks = read_items(reader, "tool_call_chunks", &ToolCallChunk::from_value);
      read_common_fields(reader, *message);
      reader.refuse_unread();
      return message;
    }
    case MessageType::Tool: {
      auto message = start<ToolMessage>(std::move(content), reader.text("tool_call_id"));
      read_common_fields(reader, *message);
      message->extras = reader.unread();
      return message;
    }
    case MessageType::Chat: {
      auto message = start<ChatMessage>(std::move(content), reader.text("role"));
      read_common_fields(reader, *message);
      reader.refuse_unread();
      return message;
    }
  }
  throw rt::ValueError("unknown message type");
}

// The kind named by a Value form's "type" tag, and the class name its errors use.
struct KindTag {
  MessageType type;
  std::string_view class_name;
};

KindTag kind_of(const rt::Value& value) {
  static constexpr KindTag kKinds[] = {
      {MessageType::System, "SystemMessage"}, {MessageType::Human, "HumanMessage"},
      {MessageType::AI, "AIMessage"},         {MessageType::AIChunk, "AIMessageChunk"},
      {MessageType::Tool, "ToolMessage"},     {MessageType::Chat, "ChatMessage"},
  };
  if (!value.is_map()) {
    throw rt::TypeError("message Value form must be a dict, got " + value.type_name());
  }
  const rt::Value* tag = value.find("type");
  if (!tag) throw rt::ValueError("message Value form is missing the field 'type'");
  if (!tag->is_text()) {
    throw rt::TypeError("message field 'type' must be str, got " + tag->type_name());
  }
  for (const KindTag& kind : kKinds) {
    if (message_type_tag(kind.type) == tag->as_text()) return kind;
  }
  throw rt::ValueError("unknown message type '" + tag->as_text() + "'");
}

}  // namespace

MessagePtr message_from_value(const rt::Value& value) {
  KindTag kind = kind_of(value);
  detail::FieldReader reader(value, std::string(kind.class_name));
  reader.required("type");
  return read_message(reader, kind.type);
}

}  // namespace ornil::lc
