/*
 * Rebuilds a message from its map form. message_from_value settles the kind from the "type" tag,
 * then hands one MapReader to read_message, which reads the content, creates the message of that
 * kind and fills in its fields. The reader is shared by all these steps and keeps track of what
 * has been read, so refusing or collecting the unread fields has to be the last step.
 */
#include "platform/chat/messages.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/map_reader.hpp"

namespace ornil::lc {

namespace {

void read_common_fields(rt::MapReader& reader, BaseMessage& message) {
  message.id = reader.optional_text("id");
  message.name = reader.optional_text("name");
  message.additional_kwargs = reader.map_or_empty("additional_kwargs");
  message.response_metadata = reader.map_or_empty("response_metadata");
}

void read_ai_fields(rt::MapReader& reader, AIMessage& message) {
  message.tool_calls = reader.items<ToolCall>("tool_calls", &ToolCall::from_value);
  const rt::Value* usage = reader.optional("usage_metadata");
  // A missing field and an explicit null both leave the usage unset; to_value writes a null for an
  // answer without usage, and that form has to read back.
  if (usage && !usage->is_null()) {
    message.usage_metadata = rt::with_context(reader.field_context("usage_metadata"),
                                              [&] { return UsageMetadata::from_value(*usage); });
  }
}

template <class Message, class... Args>
std::shared_ptr<Message> start(MessageContent content, Args&&... args) {
  return std::make_shared<Message>(std::move(content), std::forward<Args>(args)...);
}

MessagePtr read_message(rt::MapReader& reader, MessageType type) {
  const rt::Value& raw_content = reader.required("content");
  MessageContent content = rt::with_context(reader.field_context("content"),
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
      message->tool_call_chunks = reader.items<ToolCallChunk>("tool_call_chunks", &ToolCallChunk::from_value);
      read_common_fields(reader, *message);
      reader.refuse_unread();
      return message;
    }
    case MessageType::Tool: {
      auto message = start<ToolMessage>(std::move(content), reader.text("tool_call_id"));
      read_common_fields(reader, *message);
      // Taken after the known fields have been read, so that only foreign names remain. A known
      // field read later than this would end up among the extras as well, and to_value would then
      // throw because of the name clash.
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
  // Compares with the tags that to_value writes, so both directions follow message_type_tag:
  // "ai_chunk" matches the AIChunk entry and errors then speak of AIMessageChunk. A new kind needs
  // an entry in this table and a case in read_message.
  for (const KindTag& kind : kKinds) {
    if (message_type_tag(kind.type) == tag->as_text()) return kind;
  }
  throw rt::ValueError("unknown message type '" + tag->as_text() + "'");
}

}  // namespace

MessagePtr message_from_value(const rt::Value& value) {
  KindTag kind = kind_of(value);
  rt::MapReader reader(value, std::string(kind.class_name));
  // kind_of looked at the tag without going through this reader, so it is read here once more.
  // Otherwise "type" would count as unread: most kinds would refuse it and a tool message would
  // keep it as an extra.
  reader.required("type");
  return read_message(reader, kind.type);
}

}  // namespace ornil::lc
