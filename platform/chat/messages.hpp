// Chat messages: what a conversation with a model is made of, and what graph state keeps in its
// message list (messages are Objects, so a Value can hold one).
//
// Kinds: system, human, AI (with its streamed chunk), tool and chat (a free role). Fields are plain
// members, changed in place where the agents need it (a tool message's response metadata, an id the
// graph assigns). Maps held by a message are its own; the values inside them are shared as in any
// Value.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chat/content.hpp"
#include "platform/chat/tool_call.hpp"
#include "platform/chat/usage.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

enum class MessageType { System, Human, AI, AIChunk, Tool, Chat };

// The "type" tag of a kind's Value form: "system", "human", "ai", "ai_chunk", "tool", "chat".
std::string_view message_type_tag(MessageType type) noexcept;

class BaseMessage : public rt::Object {
 public:
  MessageContent content;
  // Messages without an id get one from whoever keeps the conversation (the graph's message merge).
  std::optional<std::string> id;
  std::optional<std::string> name;
  rt::Map additional_kwargs;
  rt::Map response_metadata;

  virtual MessageType type() const noexcept = 0;

  // The text of the content (text parts joined).
  std::string text() const { return content.text(); }

  // A map with "type" first, then the content, the kind's own fields, "id", "name",
  // "additional_kwargs" and "response_metadata", always all of them, in that order (nulls and empty
  // maps included). Deep copies: later changes to the message do not reach the form.
  rt::Value to_value() const;

  // AIMessage(content='hi', tool_calls=[...]): the fields of the Value form that are set.
  std::string repr() const override;
  // Same kind and equal Value forms.
  bool equals(const rt::Object& other) const override;

 protected:
  explicit BaseMessage(MessageContent content) : content(std::move(content)) {}
  BaseMessage(const BaseMessage&) = default;
  BaseMessage& operator=(const BaseMessage&) = default;
  // Declared, so that a message handed on (a whole answer) is moved rather than copied.
  BaseMessage(BaseMessage&&) = default;
  BaseMessage& operator=(BaseMessage&&) = default;

  // The kind's own fields, written after "content".
  virtual void write_kind_fields(rt::Map& form) const;
  // Fields written after all others (a tool message's extra fields).
  virtual void write_extra_fields(rt::Map& form) const;
};

using MessagePtr = std::shared_ptr<BaseMessage>;

// An instruction to the model.
class SystemMessage : public BaseMessage {
 public:
  explicit SystemMessage(MessageContent content = {}) : BaseMessage(std::move(content)) {}
  MessageType type() const noexcept override { return MessageType::System; }
  std::string type_name() const override { return "SystemMessage"; }
};

// What the user said.
class HumanMessage : public BaseMessage {
 public:
  explicit HumanMessage(MessageContent content = {}) : BaseMessage(std::move(content)) {}
  MessageType type() const noexcept override { return MessageType::Human; }
  std::string type_name() const override { return "HumanMessage"; }
};

// A model's answer. "finish_reason" in the response metadata tells why the model stopped.
class AIMessage : public BaseMessage {
 public:
  // In the model's order.
  std::vector<ToolCall> tool_calls;
  std::optional<UsageMetadata> usage_metadata;

  explicit AIMessage(MessageContent content = {}, std::vector<ToolCall> tool_calls = {})
      : BaseMessage(std::move(content)), tool_calls(std::move(tool_calls)) {}
  MessageType type() const noexcept override { return MessageType::AI; }
  std::string type_name() const override { return "AIMessage"; }

 protected:
  // "tool_calls", "usage_metadata".
  void write_kind_fields(rt::Map& form) const override;
};

// A chunk of a model's answer while it streams. Chunks add up to the whole answer.
class AIMessageChunk : public AIMessage {
 public:
  std::vector<ToolCallChunk> tool_call_chunks;

  using AIMessage::AIMessage;
  MessageType type() const noexcept override { return MessageType::AIChunk; }
  std::string type_name() const override { return "AIMessageChunk"; }

  // `other` laid after this chunk:
  // - content: two texts are joined; otherwise both become part lists (a non-empty text as one
  //   {"type": "text"} part) and the lists are joined;
  // - tool_calls joined; tool_call_chunks merged by index (merge_tool_call_chunks), each chunk's call
  //   found through an index this chunk keeps, so an answer of many calls sums in linear time;
  // - usage summed (absent adds nothing);
  // - additional_kwargs and response_metadata: other's entries laid over this one's, maps under the
  //   same key merged the same way, a null never replacing a value;
  // - id and name: this chunk's when set, else other's.
  // In place: linear in what `other` adds, so a fold over a stream (whole += chunk) costs the
  // stream's length. `+` gives a new chunk and leaves both operands as they were.
  AIMessageChunk& operator+=(const AIMessageChunk& other);
  friend AIMessageChunk operator+(AIMessageChunk left, const AIMessageChunk& right) {
    left += right;
    return left;
  }

 protected:
  // "tool_calls", "usage_metadata", "tool_call_chunks".
  void write_kind_fields(rt::Map& form) const override;

 private:
  ToolCallChunkIndex tool_call_chunk_index_;  // where each index's chunk is in tool_call_chunks
};

// A tool's result, answering the tool call with `tool_call_id`.
class ToolMessage : public BaseMessage {
 public:
  std::string tool_call_id;
  // Further named fields, in order (the agents attach the record of the call as "tool_calls"). They
  // sit beside the message's own fields in the Value form, so a name of a message field is refused
  // there.
  rt::Map extras;

  ToolMessage(MessageContent content, std::string tool_call_id)
      : BaseMessage(std::move(content)), tool_call_id(std::move(tool_call_id)) {}
  MessageType type() const noexcept override { return MessageType::Tool; }
  std::string type_name() const override { return "ToolMessage"; }

 protected:
  // "tool_call_id".
  void write_kind_fields(rt::Map& form) const override;
  // The extras; ValueError for one named like a message field.
  void write_extra_fields(rt::Map& form) const override;
};

// A message with a role of the caller's choosing.
class ChatMessage : public BaseMessage {
 public:
  std::string role;

  ChatMessage(MessageContent content, std::string role)
      : BaseMessage(std::move(content)), role(std::move(role)) {}
  MessageType type() const noexcept override { return MessageType::Chat; }
  std::string type_name() const override { return "ChatMessage"; }

 protected:
  // "role".
  void write_kind_fields(rt::Map& form) const override;
};

// Kind tests; each also holds for the specialised kinds (an AI chunk is an AI message).
bool is_system_message(const BaseMessage& message) noexcept;
bool is_human_message(const BaseMessage& message) noexcept;
bool is_ai_message(const BaseMessage& message) noexcept;
bool is_ai_message_chunk(const BaseMessage& message) noexcept;
bool is_tool_message(const BaseMessage& message) noexcept;
bool is_chat_message(const BaseMessage& message) noexcept;

// A new message from its Value form (see BaseMessage::to_value). "type" and "content" are required,
// and "tool_call_id" for a tool message, "role" for a chat message; other fields may be left out (or
// be null where they are optional). Fields a kind does not have are refused, except on a tool message,
// where they become extras. TypeError for a field of the wrong kind, ValueError for a missing or
// unknown field or type tag; both name the kind and the field.
MessagePtr message_from_value(const rt::Value& value);

}  // namespace ornil::lc
