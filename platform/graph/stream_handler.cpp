#include "platform/graph/stream_handler.hpp"

namespace ornil::lg::detail {

// Tokens arrive through a synchronous callback, so they are queued without waiting for the
// consumer; the model's own awaits between tokens let the consumer catch up.
void StreamHandler::on_chat_model_token(const lc::AIMessageChunk& chunk) {
  rt::Value chunk_value(std::make_shared<lc::AIMessageChunk>(chunk));
  if (messages_) queue_->push({STREAM_MESSAGES, rt::Value::list({chunk_value, metadata_})});
  if (events_) {
    queue_->push({STREAM_EVENT, rt::Value::map({{"event", "on_chat_model_stream"},
                                                {"data", rt::Value::map({{"chunk", chunk_value}})},
                                                {"metadata", metadata_}})});
  }
}

void StreamHandler::on_tool_end(const std::string& tool_name, const rt::Value& output) {
  if (!events_) return;
  queue_->push({STREAM_EVENT, rt::Value::map({{"event", "on_tool_end"},
                                              {"name", tool_name},
                                              {"data", rt::Value::map({{"output", output}})},
                                              {"metadata", metadata_}})});
}

}  // namespace ornil::lg::detail
