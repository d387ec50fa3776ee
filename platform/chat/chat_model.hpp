// Chat models: given a conversation, a model answers with an AI message, possibly asking for tool
// calls. A provider's model implements one operation, stream_answer, yielding the answer in chunks;
// ainvoke and astream are built on it and report every chunk to the configuration's callbacks
// (on_chat_model_token) and the whole answer at the end (on_chat_model_end), so a caller that
// only awaits the answer still lets a stream mode see the tokens.
//
// bind_tools gives a new runnable that offers the tools to the model on every call; the model
// itself is left as it was. Providers are told apart by type_name(), the model's class name.
#pragma once

#include <memory>
#include <vector>

#include "platform/chat/base_tool.hpp"
#include "platform/chat/messages.hpp"
#include "platform/chat/runnable_config.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/async/stream.hpp"

namespace ornil::lc {

// Something a conversation can be sent to: a model, or a model with tools bound.
class ChatRunnable : public rt::Object {
 public:
  virtual rt::Awaitable<AIMessage> ainvoke(std::vector<MessagePtr> messages, RunnableConfig config = {}) = 0;
  virtual rt::AsyncStream<AIMessageChunk> astream(std::vector<MessagePtr> messages,
                                                  RunnableConfig config = {}) = 0;
};

using ChatRunnablePtr = std::shared_ptr<ChatRunnable>;

class BaseChatModel : public ChatRunnable {
 public:
  rt::Awaitable<AIMessage> ainvoke(std::vector<MessagePtr> messages, RunnableConfig config = {}) override;
  rt::AsyncStream<AIMessageChunk> astream(std::vector<MessagePtr> messages,
                                          RunnableConfig config = {}) override;

  // A new runnable sending `tools` with every call. The model must be held by a shared_ptr.
  ChatRunnablePtr bind_tools(std::vector<ToolPtr> tools);

  // The same, for a runnable that binds tools: the operations behind ainvoke and astream.
  rt::Awaitable<AIMessage> ainvoke_with_tools(std::vector<MessagePtr> messages, std::vector<ToolPtr> tools,
                                              RunnableConfig config);
  rt::AsyncStream<AIMessageChunk> astream_with_tools(std::vector<MessagePtr> messages,
                                                     std::vector<ToolPtr> tools, RunnableConfig config);

 protected:
  // The provider's answer in chunks (one chunk for a model that does not stream). `tools` are the
  // bound tools, empty when none are.
  virtual rt::AsyncStream<AIMessageChunk> stream_answer(std::vector<MessagePtr> messages,
                                                        std::vector<ToolPtr> tools,
                                                        RunnableConfig config) = 0;
};

using ChatModelPtr = std::shared_ptr<BaseChatModel>;

// What bind_tools gives: the model and the tools it sends along.
class BoundChatModel : public ChatRunnable {
 public:
  BoundChatModel(ChatModelPtr model, std::vector<ToolPtr> tools)
      : model_(std::move(model)), tools_(std::move(tools)) {}

  std::string type_name() const override { return "RunnableBinding"; }
  rt::Awaitable<AIMessage> ainvoke(std::vector<MessagePtr> messages, RunnableConfig config = {}) override;
  rt::AsyncStream<AIMessageChunk> astream(std::vector<MessagePtr> messages,
                                          RunnableConfig config = {}) override;

  const ChatModelPtr& model() const noexcept { return model_; }
  const std::vector<ToolPtr>& tools() const noexcept { return tools_; }

 private:
  ChatModelPtr model_;
  std::vector<ToolPtr> tools_;
};

// The whole answer the chunks add up to. Streamed tool-call chunks (tool_call_chunks) become tool
// calls after the chunk's own tool_calls, their argument text read as a JSON object (empty text:
// no arguments); ValueError naming the tool for text that is not one. A chunk handed in with
// std::move gives up its content rather than have it copied.
AIMessage message_from_chunk(AIMessageChunk chunk);

}  // namespace ornil::lc
