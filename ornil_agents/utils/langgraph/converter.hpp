// The bridge between the graph's chat messages and the model library's: a conversation goes to a
// model invoker as ornil_inference messages, and the invoker's answer comes back as an AI message.
//
//   auto messages = convert_langchain_messages_to_ornil_messages(state_messages, instruction);
//   ornil_inference::LMOutput output = ...;  // the invoker's answer
//   auto answer = convert_lm_output_to_langchain_message(std::move(output));
//
// Stateless; nothing is caught, so a failure reaches the model turn that called.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/chat/messages.hpp"
#include "platform/chat/tool_call.hpp"
#include "platform/inference/lm_output.hpp"
#include "platform/inference/message.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::utils::langgraph {

// {"id", "name", "args"} of the model library's call.
ornil::lc::ToolCall convert_ornil_tool_call_to_langchain_tool_call(
    const ornil_inference::ToolCall& ornil_tool_call);

// KeyError "id" for a call without an id: the model library answers a call by its id.
ornil_inference::ToolCall convert_langchain_tool_call_to_ornil_tool_call(
    const ornil::lc::ToolCall& lc_tool_call);

// The answer's text, its tool calls in order, its usage ("total_tokens" the sum of input and
// output; none when the output reports none) and {"finish_reason": "stop"} only when it calls no
// tool, so an answer that calls tools is never taken for the final one. The answer's text moves into
// the message: a long answer is held once.
std::shared_ptr<ornil::lc::AIMessage> convert_lm_output_to_langchain_message(
    ornil_inference::LMOutput response);
// An LMOutput held by the value as above; any other value: an answer of its text form, with
// {"finish_reason": "stop"}.
std::shared_ptr<ornil::lc::AIMessage> convert_lm_output_to_langchain_message(
    const ornil::rt::Value& response);

// The conversation in order, after a system message of the instruction when it is not empty:
// system messages (one whose content equals the instruction is dropped), human messages as user
// messages, AI messages as assistant messages (of their tool calls alone when they call tools), a
// tool message as a user message holding one tool result answering its call. Other messages, and
// values that are no messages, are left out.
std::vector<ornil_inference::Message> convert_langchain_messages_to_ornil_messages(
    const ornil::rt::List& messages, std::string_view instruction);
std::vector<ornil_inference::Message> convert_langchain_messages_to_ornil_messages(
    const std::vector<ornil::lc::MessagePtr>& messages, std::string_view instruction);

}  // namespace ornil_agents::utils::langgraph
