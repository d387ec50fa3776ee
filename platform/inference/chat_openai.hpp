// A chat model of the chat layer (lc) over the OpenAI chat-completions protocol, for OpenAI or any
// OpenAI-compatible server.
//
//   auto model = std::make_shared<ChatOpenAI>(ChatOpenAISettings{.model = "gpt-4o-mini", .api_key = key});
//   auto bound = model->bind_tools({search_tool});
//   ornil::lc::AIMessage answer = co_await bound->ainvoke(messages);   // tool_calls, usage_metadata
//   auto chunks = model->astream(messages);                      // AIMessageChunks as they arrive
//
// Every call streams from the server, so the configuration's callbacks see the tokens even when the
// caller only awaits the whole answer. A failure is a ModelError naming the model, without the key:
// among them an answer that takes longer than attempt_timeout ("no answer within <s> s"), or whose
// text or stream grows past max_answer_size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/chat/chat_model.hpp"
#include "platform/core/retry.hpp"
#include "platform/inference/schema.hpp"
#include "runtime/http/client.hpp"
#include "runtime/value/value.hpp"

namespace ornil_inference {

struct ChatOpenAISettings {
  std::string model;                                   // the model name, e.g. "gpt-4o-mini"
  std::string base_url = "https://api.openai.com/v1";  // any OpenAI-compatible endpoint
  // Empty: at OpenAI's own URL the OPENAI_API_KEY variable, elsewhere no Authorization header.
  std::string api_key = {};
  ornil::rt::Map hyperparameters = {};  // temperature, max_tokens, top_p, ... sent as they are
  bool stream_usage = true;             // ask for the token usage at the end of the stream
  double timeout = 120.0;               // seconds the server may stay silent
  // Seconds the whole call may take, its streamed answer included: the invokers' per-attempt time-out.
  double attempt_timeout = ornil_core::kDefaultAttemptTimeout;
  // The most the answer may hold (its text, tool calls and arguments), and the most its stream may
  // send in all, every chunk counted whatever it adds: the HTTP client's bound of a reply body.
  std::size_t max_answer_size = ornil::rt::kDefaultMaxBodySize;
};

class ChatOpenAI : public ornil::lc::BaseChatModel {
 public:
  // ValueError for an empty model name or a base URL that is not an http(s) URL.
  explicit ChatOpenAI(ChatOpenAISettings settings);

  std::string type_name() const override { return "ChatOpenAI"; }
  const ChatOpenAISettings& settings() const noexcept { return settings_; }
  // The model as the model library names it: "openai/<model>" at OpenAI's own URL, else
  // "openai-compatible/<model>@<base URL>".
  const ModelId& model_id() const noexcept { return model_id_; }

 protected:
  ornil::rt::AsyncStream<ornil::lc::AIMessageChunk> stream_answer(std::vector<ornil::lc::MessagePtr> messages,
                                                                  std::vector<ornil::lc::ToolPtr> tools,
                                                                  ornil::lc::RunnableConfig config) override;

 private:
  ChatOpenAISettings settings_;
  ModelId model_id_;
};

}  // namespace ornil_inference
