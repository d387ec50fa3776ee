// The OpenAI chat-completions back end: OpenAI, Azure OpenAI, DeepSeek, Groq, DeepInfra, Together
// and any OpenAI-compatible server.
#include <utility>

#include "platform/inference/builder.hpp"
#include "platform/inference/keyed_invoker.hpp"
#include "platform/inference/openai_wire.hpp"
#include "platform/inference/provider_http.hpp"
#include "platform/inference/wire_format.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_inference {

namespace rt = ornil::rt;
namespace oa = openai_wire;

namespace {

// Runs one attempt as three steps: build the request text, exchange it with the server, turn the
// Completion into an LMOutput. Streamed and whole replies meet in the same Completion, so the last
// step is shared.
class OpenAILMInvoker : public KeyedLMInvoker {
 public:
  explicit OpenAILMInvoker(const InvokerSettings& settings)
      : KeyedLMInvoker(settings),
        endpoint_(oa::make_endpoint(settings.model_id, base_url(), api_key(), settings.api_version)) {
    // make_endpoint fills in only the URL and the headers, so the client options have to be added
    // here before the first attempt.
    endpoint_.client_options = client_options();
  }

  std::string type_name() const override { return "OpenAILMInvoker"; }

 protected:
  rt::Awaitable<LMOutput> attempt(const Conversation& messages, const rt::Map& hyperparameters,
                                  StreamSink& sink) override {
    // The closure owns all it reads, so it does not depend on this invoker while it runs
    // elsewhere. Capturing `messages` copies a shared pointer, not the conversation.
    auto build = [model = model_id(), messages, tools = oa::wire_tools(tools()), hyperparameters,
                  streaming = sink.streaming(), usage = report_usage()] {
      return oa::request_body(model, oa::wire_messages(*messages), tools, hyperparameters, streaming, usage);
    };
    std::string body = co_await wire::request_text(std::move(build));
    oa::Completion completion;
    if (sink.streaming()) {
      // The endpoint is passed as a copy, because the exchange moves its URL and headers out;
      // endpoint_ stays whole for a later attempt.
      rt::AsyncStream<oa::Delta> deltas = oa::stream_chat_completion(endpoint_, std::move(body));
      oa::StreamAssembler assembler;
      while (std::optional<oa::Delta> delta = co_await deltas.next()) {
        // The assembler must read the delta first: the next step moves its content into the sink.
        assembler.add(*delta);
        co_await sink.text(std::move(delta->content));
      }
      completion = assembler.take();
    } else {
      completion = co_await oa::chat_completion(endpoint_, std::move(body));
    }
    auto read = [completion = std::move(completion), usage = report_usage()]() mutable {
      return to_output(std::move(completion), usage);
    };
    co_return co_await wire::read_output(std::move(read));
  }

 private:
  static LMOutput to_output(oa::Completion completion, bool report_usage) {
    LMOutput out;
    out.response = std::move(completion.content);
    out.tool_calls.reserve(completion.tool_calls.size());
    for (oa::WireToolCall& call : completion.tool_calls) {
      // Parsed before the moves below, since an error about bad arguments quotes the call's name.
      // One unreadable call fails the whole answer.
      rt::Map args = oa::parse_arguments(call);
      out.tool_calls.push_back(ToolCall{std::move(call.id), std::move(call.name), std::move(args)});
    }
    if (report_usage && completion.usage)
      out.token_usage = TokenUsage{completion.usage->prompt_tokens, completion.usage->completion_tokens};
    out.finish_reason = std::move(completion.finish_reason);
    return out;
  }

  oa::Endpoint endpoint_;
};

}  // namespace

LMInvokerPtr make_openai_invoker(InvokerSettings settings) {
  // Refuses the two providers with another protocol before any invoker is built; every other
  // provider gets this back end.
  switch (settings.model_id.provider()) {
    case ModelProvider::ANTHROPIC:
    case ModelProvider::GOOGLE:
      throw rt::ValueError("provider '" + std::string(rt::to_string(settings.model_id.provider())) +
                           "' does not speak the OpenAI chat-completions protocol");
    default: return std::make_shared<OpenAILMInvoker>(settings);
  }
}

}  // namespace ornil_inference
