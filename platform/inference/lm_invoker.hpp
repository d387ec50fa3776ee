// A model invoker: sends a conversation to one model of one provider and returns its answer.
//
//   auto invoker = build_lm_invoker("openai/gpt-4o-mini", api_key, {});
//   invoker->set_tools(tools);
//   std::vector<Message> messages{Message::system("Be brief."), Message::user("Hi")};
//   LMOutput out = co_await invoker->invoke(messages);
//
// With an event emitter, the invoker streams: each chunk of the answer's text is emitted (a DATA
// event whose value is the text) as it arrives, and the whole answer is still returned.
//
// Every call is retried on the RetryConfig's terms when it fails before any text was emitted: on a
// 408, 409, 429 or 5xx reply, a connection error or the per-attempt time-out. Other failures and
// failures after text went out are raised at once. Every failure is a ModelError naming the model.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/chat/base_tool.hpp"
#include "platform/core/event.hpp"
#include "platform/core/retry.hpp"
#include "platform/inference/lm_output.hpp"
#include "platform/inference/message.hpp"
#include "platform/inference/schema.hpp"
#include "runtime/async/awaitable.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/value.hpp"

namespace ornil_inference {

// A failed model call. The text names the model ("Model 'openai/gpt-4o-mini': <reason>", a base URL
// in the name without its user info); one that leaves an invoker or ChatOpenAI never holds a
// credential (to_model_error makes it so). The reason is valid UTF-8 whatever bytes the provider
// sent: bytes that are no UTF-8 become U+FFFD. `status` is the provider's HTTP status, 0 when there
// was no reply.
class ModelError : public ornil::rt::RuntimeError {
 public:
  ModelError(const ModelId& model, std::string reason, int status = 0, std::exception_ptr cause = nullptr);
  std::string_view type_name() const noexcept override { return "ModelError"; }
  int status() const noexcept { return status_; }
  // The text after the model's name.
  const std::string& reason() const noexcept { return reason_; }

  // The same failure with its whole text (the model's name too: its URL may hold a key) passed
  // through `redact`, and without a cause, whose text went unredacted.
  ModelError redacted(const std::function<std::string(std::string)>& redact) const;

 private:
  ModelError(std::string_view shown_model, std::string reason, int status, std::exception_ptr cause);

  std::string model_;
  int status_;
  std::string reason_;
};

// A tool as a model sees it: what the invoker sends in place of the tool object.
struct ToolDefinition {
  std::string name;
  std::string description;
  ornil::rt::Map parameters;  // JSON schema of the arguments (an "object" schema)

  static ToolDefinition of(const ornil::lc::BaseTool& tool);
};

// Where a back end emits the text of the answer while it streams. Remembers whether anything went
// out, which stops a retry from sending the same text twice.
class StreamSink {
 public:
  explicit StreamSink(ornil_core::EventEmitterPtr emitter) : emitter_(std::move(emitter)) {}
  bool streaming() const noexcept { return emitter_ != nullptr; }
  bool emitted() const noexcept { return emitted_; }
  // Emits one chunk of text; empty chunks are dropped.
  ornil::rt::Awaitable<void> text(std::string chunk);

 private:
  ornil_core::EventEmitterPtr emitter_;
  bool emitted_ = false;
};

// The messages of one model turn, shared: an attempt hands them to a worker to build its request
// without copying a conversation of many thousand messages.
using Conversation = std::shared_ptr<const std::vector<Message>>;

class BaseLMInvoker : public ornil::rt::Object {
 public:
  BaseLMInvoker(ModelId model_id, std::shared_ptr<const ornil_core::RetryConfig> retry_config,
                ornil::rt::Map default_hyperparameters);

  ModelProvider model_provider() const noexcept { return model_id_.provider(); }
  const ModelId& model_id() const noexcept { return model_id_; }
  const ornil_core::RetryConfig& retry_config() const noexcept { return *retry_config_; }
  const ornil::rt::Map& default_hyperparameters() const noexcept { return default_hyperparameters_; }

  // Replaces the tools the model may call on later invocations. Given the very tool objects of the
  // last call again, in the same order (an agent sets its tools at every model turn), it keeps the
  // declarations made then.
  void set_tools(const std::vector<std::shared_ptr<ornil::lc::BaseTool>>& tools);
  // The same from declarations, for tools that are not chat-layer tools (an agent kit's own).
  void set_tool_definitions(std::vector<ToolDefinition> definitions);
  const std::vector<ToolDefinition>& tools() const noexcept { return tools_; }

  // One model turn. `hyperparameters` are laid over the default ones for this call only.
  ornil::rt::Awaitable<LMOutput> invoke(std::vector<Message> messages,
                                        ornil_core::EventEmitterPtr event_emitter = nullptr,
                                        ornil::rt::Map hyperparameters = {});

  std::string type_name() const override { return "BaseLMInvoker"; }
  std::string repr() const override;

 protected:
  // One attempt, the back end's work: build the request, send it, read the reply (streamed into
  // `sink` when it is streaming). Raise ornil::rt::HttpStatusError for an error reply,
  // ornil::rt::ConnectionError for a dropped connection or a stream cut short, ModelError for a reply it
  // cannot read.
  virtual ornil::rt::Awaitable<LMOutput> attempt(const Conversation& messages,
                                                 const ornil::rt::Map& hyperparameters, StreamSink& sink) = 0;

  // Removes every credential from a text before it goes into an error or a log line.
  virtual std::string redact(std::string text) const { return text; }

 private:
  ModelId model_id_;
  std::shared_ptr<const ornil_core::RetryConfig> retry_config_;
  ornil::rt::Map default_hyperparameters_;
  std::vector<ToolDefinition> tools_;
  std::vector<std::shared_ptr<ornil::lc::BaseTool>> tools_declared_;  // what tools_ was made from
};

using LMInvokerPtr = std::shared_ptr<BaseLMInvoker>;

// A failed call as the ModelError that leaves the model library, naming `model`: a ModelError by its
// reason and status, an error reply as "HTTP <status> from <url>: <body>" (the URL as logs show it:
// no user info, query values masked; the body's excerpt, rt::utf8::excerpt), anything else by its
// text; redacted() with `redact`. The one way out for every failure of a model call.
ModelError to_model_error(const ModelId& model, const std::exception_ptr& failure,
                          const std::function<std::string(std::string)>& redact);

// Whether a failure is a time-out (rt::TimeoutError).
bool timed_out(const std::exception_ptr& failure) noexcept;
// An attempt that took longer than its time-out, `seconds`: "no answer within <s> s".
ModelError no_answer_within(const ModelId& model, double seconds);

// True for the failures worth another attempt (see the header comment).
bool is_retryable(const std::exception_ptr& error) noexcept;

// Replaces each occurrence of `secret` (when not empty) with "***", and so does a start of it (four
// characters or more) that ends at an excerpt's cut mark "...": cutting a quoted reply short must not
// leave most of a key behind. The key is found however a JSON body writes it: any character as a
// \uXXXX escape, "/" as "\/", a quote or a backslash escaped.
std::string redact_secret(std::string text, std::string_view secret);

}  // namespace ornil_inference
