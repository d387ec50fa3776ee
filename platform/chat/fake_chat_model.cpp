/*
 * Plays prepared answers as streams of message chunks, in place of a real chat model.
 * stream_answer() either asks the responder for an answer or records the call and takes the next
 * one from the front of a queue; play() then turns that answer into chunks, one per token.
 */
#include "platform/chat/fake_chat_model.hpp"

#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lc {

FakeChatModel::FakeChatModel(std::vector<ScriptedAnswer> answers)
    : answers_(answers.begin(), answers.end()) {}

namespace {

// A coroutine that takes the answer by value, so the answer lives in its frame across the waits
// and yields.
rt::AsyncStream<AIMessageChunk> play(ScriptedAnswer answer) {
  if (answer.error) throw rt::RuntimeError(*answer.error);
  // An answer without text still streams one (empty) chunk, which carries the tool calls.
  if (answer.tokens.empty()) answer.tokens.emplace_back();
  for (size_t i = 0; i < answer.tokens.size(); ++i) {
    if (answer.token_delay > 0) co_await rt::sleep(answer.token_delay);
    AIMessageChunk chunk{MessageContent(answer.tokens[i])};
    chunk.id = answer.id;
    // Only the last chunk carries these: with two tokens, the one at i = 1.
    if (i + 1 == answer.tokens.size()) {
      chunk.tool_calls = answer.tool_calls;
      chunk.usage_metadata = answer.usage;
      chunk.response_metadata = answer.response_metadata;
      if (!chunk.response_metadata.contains("finish_reason"))
        chunk.response_metadata.set("finish_reason", answer.tool_calls.empty() ? "stop" : "tool_calls");
    }
    co_yield std::move(chunk);
  }
}

}  // namespace

rt::AsyncStream<AIMessageChunk> FakeChatModel::stream_answer(std::vector<MessagePtr> messages,
                                                             std::vector<ToolPtr> tools,
                                                             RunnableConfig config) {
  // A responder bypasses the script: the call is not recorded and no queued answer is used up.
  if (responder_) return play(responder_(messages));
  RecordedChatCall call{messages, tools, {}, config};
  for (const auto& tool : tools) call.tool_names.push_back(tool->name);
  // Recorded before the queue is tested, so a call that finds it empty still appears in calls_.
  calls_.push_back(std::move(call));
  if (answers_.empty()) throw rt::RuntimeError("FakeChatModel has no scripted answer left");
  ScriptedAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return play(std::move(answer));
}

}  // namespace ornil::lc
