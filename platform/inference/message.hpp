// The conversation an invoker sends to a model: system, user and assistant entries, the tool calls a
// model asks for and the tool results that answer them.
#pragma once

#include <string>
#include <vector>

#include "runtime/value/enums.hpp"
#include "runtime/value/value.hpp"

namespace ornil_inference {

// One call of a tool that the model asks for.
struct ToolCall {
  std::string id;
  std::string name;
  ornil::rt::Map args;  // argument name -> value
  bool operator==(const ToolCall&) const = default;
};

// The answer to one tool call: `id` is the id of the call it answers.
struct ToolResult {
  std::string id;
  ornil::rt::Value output;  // a text; any other value is sent as its JSON text
  bool operator==(const ToolResult&) const = default;
};

ORNIL_STRING_ENUM(MessageRole, (SYSTEM, "system"), (USER, "user"), (ASSISTANT, "assistant"));

// Built only through system(), user() and assistant().
//
// `content` is a text or a list of content parts. A part is a text, a map {"type": "text", "text": T}
// or an image, {"type": "image_url", "image_url": {"url": U}} where U is an http(s) URL or a
// "data:<mime>;base64,<data>" URL. Back ends turn the parts into their provider's form.
class Message {
 public:
  static Message system(ornil::rt::Value content);
  static Message user(ornil::rt::Value content);
  static Message user(std::vector<ToolResult> tool_results);
  static Message assistant(ornil::rt::Value content, std::vector<ToolCall> tool_calls = {});
  static Message assistant(std::vector<ToolCall> tool_calls);

  MessageRole role() const noexcept { return role_; }
  const ornil::rt::Value& content() const noexcept { return content_; }  // null when absent
  const std::vector<ToolCall>& tool_calls() const noexcept { return tool_calls_; }
  const std::vector<ToolResult>& tool_results() const noexcept { return tool_results_; }

  // The content's text: a text as it is, the text parts of a list joined without separator.
  std::string text() const;

  bool operator==(const Message&) const = default;

 private:
  Message(MessageRole role, ornil::rt::Value content) : role_(role), content_(std::move(content)) {}

  MessageRole role_;
  ornil::rt::Value content_;
  std::vector<ToolCall> tool_calls_;
  std::vector<ToolResult> tool_results_;
};

}  // namespace ornil_inference
