// The OpenAI chat-completions back end: OpenAI, Azure OpenAI, DeepSeek, Groq, DeepInfra, Together
// and any OpenAI-compatible server.
#include <utility>

#include "platform/inference/builder.hpp"
#include "platform/inference/openai_wire.hpp"
#include "runtime/errors.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;
namespace wire = openai_wire;

namespace {

std::string api_version_of(const rt::Map& credentials) {
  const rt::Value version = credentials.get("api_version");
  if (version.is_null()) return std::string(wire::kDefaultAzureApiVersion);
  if (!version.is_text() || version.as_text().empty()) throw rt::ValueError("credentials: 'api_version' must be a non-empty text");
  return version.as_text();
}

class OpenAILMInvoker : public BaseLMInvoker {
 public:
  explicit OpenAILMInvoker(InvokerSettings settings)
      : BaseLMInvoker(settings.model_id, settings.retry_config, std::move(settings.default_hyperparameters)),
        api_key_(std::move(settings.api_key)),
        output_analytics_(settings.output_analytics) {
    const std::string version = settings.model_id.provider() == ModelProvider::AZURE_OPENAI
                                    ? api_version_of(settings.credentials) : std::string();
    endpoint_ = wire::make_endpoint(settings.model_id, api_key_, version);
    // Each attempt is bounded by the retry settings' time-out; a model may think for a long time
    // before its first byte, so the client itself waits as long as that.
    endpoint_.client_options.read_timeout = std::chrono::milliseconds(0);
  }

  std::string type_name() const override { return "OpenAILMInvoker"; }

 protected:
  rt::Awaitable<LMOutput> attempt(const std::vector<Message>& messages, const rt::Map& hyperparameters,
                                  StreamSink& sink) override {
    rt::Map body = wire::request_body(model_id(), wire::wire_messages(messages), wire::wire_tools(tools()),
                                      hyperparameters, sink.streaming(), output_analytics_);
    wire::Completion completion;
    if (sink.streaming()) {
      rt::AsyncStream<wire::Delta> deltas = wire::stream_chat_completion(endpoint_, std::move(body));
      wire::StreamAssembler assembler;
      while (std::optional<wire::Delta> delta = co_await deltas.next()) {
        assembler.add(*delta);
        co_await sink.text(std::move(delta->content));
      }
      completion = assembler.take();
    } else {
      completion = co_await wire::chat_completion(endpoint_, std::move(body));
    }
    co_return to_output(std::move(completion));
  }

  std::string redact(std::string text) const override { return redact_secret(std::move(text), api_key_); }

 private:
  LMOutput to_output(wire::Completion completion) const {
    LMOutput out;
    out.response = std::move(completion.content);
    for (const wire::WireToolCall& call : completion.tool_calls)
      out.tool_calls.push_back(ToolCall{call.id, call.name, wire::parse_arguments(call)});
    if (output_analytics_ && completion.usage)
      out.token_usage = TokenUsage{completion.usage->prompt_tokens, completion.usage->completion_tokens};
    out.finish_reason = std::move(completion.finish_reason);
    return out;
  }

  std::string api_key_;
  bool output_analytics_;
  wire::Endpoint endpoint_;
};

}  // namespace

LMInvokerPtr make_openai_invoker(InvokerSettings settings) {
  switch (settings.model_id.provider()) {
    case ModelProvider::ANTHROPIC:
    case ModelProvider::GOOGLE:
      throw rt::ValueError("provider '" + std::string(rt::to_string(settings.model_id.provider())) +
                           "' does not speak the OpenAI chat-completions protocol");
    default:
      return std::make_shared<OpenAILMInvoker>(std::move(settings));
  }
}

}  // namespace ornil_inference
