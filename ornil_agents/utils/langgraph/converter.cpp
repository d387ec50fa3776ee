/*
 * Translates chat messages and tool calls in both directions between the graph's types and the
 * model library's. Going out, both list overloads share convert_all, which puts the instruction
 * first and passes each entry to convert_message. Coming back, an LMOutput becomes an AI message
 * whose finish reason depends on whether it calls tools.
 */
#include "ornil_agents/utils/langgraph/converter.hpp"

#include <optional>

#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::langgraph {
namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace inf = ornil_inference;

namespace {

// The model library's form of one message, or none for a kind it has no form for.
std::optional<inf::Message> convert_message(const lc::BaseMessage& message, std::string_view instruction) {
  if (lc::is_system_message(message)) {
    // convert_all has already put the instruction first, so a system message repeating it would
    // send it twice. The is_text test must come before as_text; with an empty instruction nothing
    // is dropped.
    const bool repeats_instruction =
        !instruction.empty() && message.content.is_text() && message.content.as_text() == instruction;
    if (repeats_instruction) return std::nullopt;
    return inf::Message::system(message.content.value());
  }
  if (lc::is_human_message(message)) return inf::Message::user(message.content.value());
  if (lc::is_ai_message(message)) {
    const auto& ai = static_cast<const lc::AIMessage&>(message);
    // Once there are tool calls, the message's own content is not carried over.
    if (ai.tool_calls.empty()) return inf::Message::assistant(ai.content.value());
    std::vector<inf::ToolCall> calls;
    calls.reserve(ai.tool_calls.size());
    // A single call without an id throws KeyError and ends the conversion of the whole
    // conversation.
    for (const auto& call : ai.tool_calls)
      calls.push_back(convert_langchain_tool_call_to_ornil_tool_call(call));
    return inf::Message::assistant(std::move(calls));
  }
  if (lc::is_tool_message(message)) {
    const auto& tool = static_cast<const lc::ToolMessage&>(message);
    // Each tool message becomes its own user message, so three results in a row give three
    // messages; the call id ties each to its request.
    return inf::Message::user(std::vector<inf::ToolResult>{{tool.tool_call_id, tool.content.value()}});
  }
  return std::nullopt;
}

// The instruction first, then each message that `message_of` finds in an entry and that has a form.
template <class Entries, class MessageOf>
std::vector<inf::Message> convert_all(const Entries& entries, std::string_view instruction,
                                      MessageOf message_of) {
  std::vector<inf::Message> result;
  // One extra place for the instruction.
  result.reserve(entries.size() + 1);
  if (!instruction.empty()) result.push_back(inf::Message::system(rt::Value(instruction)));
  for (const auto& entry : entries) {
    const auto message = message_of(entry);
    // Skips a value that holds no message as well as a null message pointer.
    if (!message) continue;
    if (auto converted = convert_message(*message, instruction)) result.push_back(std::move(*converted));
  }
  return result;
}

}  // namespace

lc::ToolCall convert_ornil_tool_call_to_langchain_tool_call(const inf::ToolCall& ornil_tool_call) {
  return lc::ToolCall{ornil_tool_call.id, ornil_tool_call.name, ornil_tool_call.args};
}

inf::ToolCall convert_langchain_tool_call_to_ornil_tool_call(const lc::ToolCall& lc_tool_call) {
  // The id is optional on this side, so it must be checked before it is dereferenced below.
  if (!lc_tool_call.id) throw rt::KeyError("id");
  return inf::ToolCall{*lc_tool_call.id, lc_tool_call.name, lc_tool_call.args};
}

// Takes the output by value so that its text and arguments can be moved out; a caller that still
// needs its own passes a copy.
std::shared_ptr<lc::AIMessage> convert_lm_output_to_langchain_message(inf::LMOutput response) {
  std::vector<lc::ToolCall> calls;
  calls.reserve(response.tool_calls.size());
  for (inf::ToolCall& call : response.tool_calls)  // moved: a turn may ask for many thousand
    calls.push_back(lc::ToolCall{std::move(call.id), std::move(call.name), std::move(call.args)});
  auto message = std::make_shared<lc::AIMessage>(std::move(response.response), std::move(calls));
  if (response.token_usage) {
    const inf::TokenUsage& usage = *response.token_usage;
    lc::UsageMetadata counts;
    counts.input_tokens = usage.input_tokens;
    counts.output_tokens = usage.output_tokens;
    // For example, 120 input and 30 output tokens give a total of 150.
    counts.total_tokens =
        usage.input_tokens + usage.output_tokens;  // a total the provider reports is not read
    message->usage_metadata = std::move(counts);
  }
  // Asks the message rather than `calls`, which was moved from above.
  if (message->tool_calls.empty()) message->response_metadata.set("finish_reason", "stop");
  return message;
}

std::shared_ptr<lc::AIMessage> convert_lm_output_to_langchain_message(const rt::Value& response) {
  // Converts a copy, because the other overload empties what it is given and this object still
  // belongs to the value.
  if (auto output = response.object_as<inf::LMOutput>())
    return convert_lm_output_to_langchain_message(inf::LMOutput(*output));
  auto message = std::make_shared<lc::AIMessage>(response.str());
  message->response_metadata.set("finish_reason", "stop");
  return message;
}

std::vector<inf::Message> convert_langchain_messages_to_ornil_messages(const rt::List& messages,
                                                                       std::string_view instruction) {
  // object_as yields null for a value that is no message, which convert_all then skips.
  return convert_all(messages, instruction,
                     [](const rt::Value& value) { return value.object_as<lc::BaseMessage>(); });
}

std::vector<inf::Message> convert_langchain_messages_to_ornil_messages(
    const std::vector<lc::MessagePtr>& messages, std::string_view instruction) {
  return convert_all(messages, instruction, [](const lc::MessagePtr& message) { return message; });
}

}  // namespace ornil_agents::utils::langgraph
