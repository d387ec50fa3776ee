// A scripted chat model for tests: it answers from a queue, streams each answer in the chunks it
// was given (optionally waiting between them), and records every call it gets.
//
//   auto model = std::make_shared<FakeChatModel>();
//   model->queue_answer(
//       {.tokens = {"Let me ", "check."}, .tool_calls = {{"call_1", "search", {{"query", "x"}}}}});
//   model->queue_answer({.tokens = {"Done."}, .usage = UsageMetadata{10, 2, 12}});
//   auto bound = model->bind_tools({search_tool});
//   AIMessage first = co_await bound->ainvoke(messages, config);
//   model->calls()[0].tool_names  ->  {"search"}
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/chat/chat_model.hpp"

namespace ornil::lc {

// Members have initialisers so that designated initialisers may leave any of them out.
struct ScriptedAnswer {
  // The content in the chunks it streams in; joined, it is the answer's text.
  std::vector<std::string> tokens = {};
  // Sent whole with the last chunk.
  std::vector<ToolCall> tool_calls = {};
  // Sent with the last chunk.
  std::optional<UsageMetadata> usage = {};
  // Sent with the last chunk; "finish_reason" is set to "tool_calls" or "stop" when not given.
  rt::Map response_metadata = {};
  std::optional<std::string> id = {};
  // Wait before each chunk, in seconds.
  double token_delay = 0.0;
  // When set, the call fails with RuntimeError(error) instead of answering.
  std::optional<std::string> error = {};
};

// One call the model got: the conversation as it was then (the same message objects) and the tools
// bound to it.
struct RecordedChatCall {
  std::vector<MessagePtr> messages;
  std::vector<ToolPtr> tools;
  std::vector<std::string> tool_names;
  RunnableConfig config;
};

class FakeChatModel : public BaseChatModel {
 public:
  // Answers a call from its conversation (the same message objects).
  using Responder = std::function<ScriptedAnswer(const std::vector<MessagePtr>& messages)>;

  FakeChatModel() = default;
  explicit FakeChatModel(std::vector<ScriptedAnswer> answers);
  // Every call answered by `responder`, and nothing recorded: for long or concurrent runs, where one
  // queue would mix the runs' turns and the records would keep every conversation alive.
  explicit FakeChatModel(Responder responder) : responder_(std::move(responder)) {}

  std::string type_name() const override { return "FakeChatModel"; }

  void queue_answer(ScriptedAnswer answer) { answers_.push_back(std::move(answer)); }
  size_t answers_left() const noexcept { return answers_.size(); }
  const std::vector<RecordedChatCall>& calls() const noexcept { return calls_; }

 protected:
  // RuntimeError when no answer is left.
  rt::AsyncStream<AIMessageChunk> stream_answer(std::vector<MessagePtr> messages, std::vector<ToolPtr> tools,
                                                RunnableConfig config) override;

 private:
  std::deque<ScriptedAnswer> answers_;
  std::vector<RecordedChatCall> calls_;
  Responder responder_;
};

}  // namespace ornil::lc
