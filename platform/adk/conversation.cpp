/*
 * Turns session events into the message list for the model, keeping event order. Three helpers
 * each pull one kind of content out of an event, and conversation chooses by role which messages
 * carry it. Credential calls and their responses are dropped by the same name test, so neither
 * appears without the other.
 */
#include "platform/adk/conversation.hpp"

#include "runtime/text/base64.hpp"

namespace ornil::adk {

namespace inference = ornil_inference;

namespace {

// The texts and inline data of a content as message content parts; none when it has neither.
rt::Value message_content(const Content& content) {
  rt::List parts;
  for (const Part& part : content.parts) {
    // Text wins when a part has both; a text that is set but empty still counts as a part.
    if (part.text) {
      parts.push_back(rt::make_map({{"type", "text"}, {"text", *part.text}}));
    } else if (part.inline_data) {
      // A part of type image/png becomes "data:image/png;base64," followed by the encoded bytes.
      const std::string url = "data:" + part.inline_data->mime_type + ";base64," +
                              rt::base64::encode(part.inline_data->data.data());
      parts.push_back(rt::make_map({{"type", "image_url"}, {"image_url", rt::make_map({{"url", url}})}}));
    }
  }
  // Null, not an empty list, is what conversation tests to skip the message.
  if (parts.empty()) return {};
  return rt::Value(std::move(parts));
}

// A call without arguments gets an empty map.
std::vector<inference::ToolCall> tool_calls(const Content& content) {
  std::vector<inference::ToolCall> calls;
  for (const Part& part : content.parts)
    if (part.function_call && part.function_call->name != REQUEST_CREDENTIAL_FUNCTION)
      calls.push_back(
          {part.function_call->id, part.function_call->name, part.function_call->args.value_or(rt::Map{})});
  return calls;
}

std::vector<inference::ToolResult> tool_results(const Content& content) {
  std::vector<inference::ToolResult> results;
  for (const Part& part : content.parts)
    if (part.function_response && part.function_response->name != REQUEST_CREDENTIAL_FUNCTION)
      results.push_back({part.function_response->id, rt::Value(part.function_response->response)});
  return results;
}

}  // namespace

std::vector<inference::Message> conversation(const LlmAgent& agent, const std::vector<Event>& events) {
  std::vector<inference::Message> messages;
  if (!agent.instruction().empty()) messages.push_back(inference::Message::system(agent.instruction()));
  for (const Event& event : events) {
    if (!event.content) continue;
    const Content& content = *event.content;
    rt::Value text = message_content(content);
    if (content.role == "model") {
      std::vector<inference::ToolCall> calls = tool_calls(content);
      // A turn holding nothing but a credential call adds no message.
      if (!text.is_null() || !calls.empty())
        messages.push_back(inference::Message::assistant(std::move(text), std::move(calls)));
      continue;
    }
    // A content with both text and tool responses gives two user messages, the text first.
    if (!text.is_null()) messages.push_back(inference::Message::user(std::move(text)));
    if (std::vector<inference::ToolResult> results = tool_results(content); !results.empty())
      messages.push_back(inference::Message::user(std::move(results)));
  }
  return messages;
}

}  // namespace ornil::adk
