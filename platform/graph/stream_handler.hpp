// The callback handler a streaming run adds to each node's configuration: it turns the chat-model
// tokens and tool results reported under that node into "messages" items and events.
#pragma once

#include <memory>
#include <string>

#include "platform/chat/callbacks.hpp"
#include "platform/graph/stream.hpp"

namespace ornil::lg::detail {

class StreamHandler : public lc::CallbackHandler {
 public:
  // `metadata`: the map sent with every item ({..run metadata, "langgraph_step", "langgraph_node"}).
  StreamHandler(std::shared_ptr<StreamQueue> queue, rt::Value metadata, bool messages, bool events)
      : queue_(std::move(queue)), metadata_(std::move(metadata)), messages_(messages), events_(events) {}

  std::string type_name() const override { return "StreamHandler"; }

  // "messages": [chunk, metadata]; event "on_chat_model_stream" with data {"chunk"}.
  void on_chat_model_token(const lc::AIMessageChunk& chunk) override;
  // Event "on_tool_end" with "name" and data {"output"}.
  void on_tool_end(const std::string& tool_name, const rt::Value& output) override;

 private:
  std::shared_ptr<StreamQueue> queue_;
  rt::Value metadata_;
  bool messages_;
  bool events_;
};

// The item kind that carries astream_events' events through the queue.
inline constexpr const char* STREAM_EVENT = "event";

}  // namespace ornil::lg::detail
