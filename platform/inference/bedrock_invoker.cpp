// The AWS Bedrock back end: the Converse API, POST {base}/model/{model id}/converse, each request
// signed with Signature V4 (service "bedrock") by the credentials' key pair. With an event emitter
// the whole answer is emitted as one chunk once it has come: ConverseStream is not spoken.
#include <chrono>
#include <utility>

#include "platform/inference/builder.hpp"
#include "platform/inference/keyed_invoker.hpp"
#include "platform/inference/provider_http.hpp"
#include "platform/inference/wire_format.hpp"
#include "runtime/http/sigv4.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/time/clock.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_inference {

namespace {

namespace rt = ornil::rt;
namespace sigv4 = ornil::rt::sigv4;

// The hyperparameters inferenceConfig holds, under the API's names; any other goes into
// additionalModelRequestFields as it is (a model's own settings, such as "top_k").
std::optional<std::string> inference_config_name(const std::string& key) {
  if (key == "max_tokens") return "maxTokens";
  // "top_p" becomes "topP" and is accepted. "top_k" becomes "topK", which is not in the list, so
  // the caller sends it under its original key.
  const std::string name = wire::snake_to_camel(key);
  if (name == "temperature" || name == "maxTokens" || name == "topP" || name == "stopSequences") return name;
  return std::nullopt;
}

rt::Value bedrock_image_block(const std::string& url) {
  std::optional<wire::DataUrl> data = wire::parse_data_url(url);
  if (!data) throw rt::ValueError("the Bedrock back end takes images as data: URLs only, not '" + url + "'");
  const std::string& mime = data->mime_type;
  // "image/png" loses its first six characters and leaves "png". The result must be one of the
  // API's own names, so "image/jpg" is refused while "image/jpeg" passes.
  const std::string format = mime.starts_with("image/") ? mime.substr(6) : mime;
  if (format != "png" && format != "jpeg" && format != "gif" && format != "webp")
    throw rt::ValueError("the Bedrock back end takes png, jpeg, gif or webp images, not '" + mime + "'");
  // The bytes stay in base64, which is how the API's JSON carries binary data.
  return rt::make_map(
      {{"image", rt::make_map({{"format", format}, {"source", rt::make_map({{"bytes", data->data}})}})}});
}

// A tool result's content: a map output as JSON, any other as its text.
rt::Value tool_result_block(const ToolResult& result) {
  // The API's "json" content has to be an object, so a list or a number goes out as text.
  rt::Value content = result.output.is_map()
                          ? rt::make_map({{"json", result.output}})
                          : rt::make_map({{"text", wire::tool_output_text(result.output)}});
  return rt::make_map({{"toolResult", rt::make_map({{"toolUseId", result.id},
                                                    {"content", rt::make_list({std::move(content)})},
                                                    {"status", "success"}})}});
}

// Puts tool results first, then text and images, then tool calls. An image that cannot be sent
// raises ValueError, which fails the whole request before it is posted.
rt::List bedrock_content_blocks(const Message& message) {
  rt::List blocks;
  for (const ToolResult& result : message.tool_results()) blocks.push_back(tool_result_block(result));
  for (const wire::ContentPart& part : wire::content_parts(message.content()))
    blocks.push_back(part.is_image ? bedrock_image_block(part.image_url)
                                   : rt::make_map({{"text", part.text}}));
  for (const ToolCall& call : message.tool_calls())
    blocks.push_back(rt::make_map(
        {{"toolUse", rt::make_map({{"toolUseId", call.id}, {"name", call.name}, {"input", call.args}})}}));
  return blocks;
}

// System entries become "system" blocks; the others alternate user and assistant turns,
// neighbours of one role merged into one turn as the API expects.
void add_bedrock_conversation(const std::vector<Message>& messages, rt::Map& body) {
  // Each system entry that has text stays a block of its own, in order; they are not joined into
  // one string.
  rt::List system;
  rt::List turns;
  for (const Message& message : messages) {
    if (message.role() == MessageRole::SYSTEM) {
      const std::string text = message.text();
      if (!text.empty()) system.push_back(rt::make_map({{"text", text}}));
      continue;
    }
    rt::List blocks = bedrock_content_blocks(message);
    // A message without blocks is skipped, so no turn with empty content is sent, and the turns
    // around it may be merged.
    if (!blocks.empty())
      wire::append_turn(turns, std::string(rt::to_string(message.role())), std::move(blocks), "content");
  }
  body.set("messages", rt::Value(std::move(turns)));
  if (!system.empty()) body.set("system", rt::Value(std::move(system)));
}

// The parameters are wrapped in "json" because the API takes the schema as one member of
// "inputSchema". The caller leaves the whole entry out when there are no tools.
rt::Value tool_config(const std::vector<ToolDefinition>& tools) {
  rt::List list;
  for (const ToolDefinition& tool : tools)
    list.push_back(rt::make_map(
        {{"toolSpec", rt::make_map({{"name", tool.name},
                                    {"description", tool.description},
                                    {"inputSchema", rt::make_map({{"json", tool.parameters}})}})}}));
  return rt::make_map({{"tools", rt::Value(std::move(list))}});
}

LMOutput read_reply(const ModelId& model, const rt::Value& reply, bool report_usage) {
  // The answer lies three levels down. If there is no list there, the reply is refused with an
  // excerpt of it and not read as an empty answer.
  const rt::Value content = reply.get("output").get("message").get("content");
  if (!content.is_list())
    throw ModelError(model, "unreadable reply: no 'output.message.content' list in " +
                                rt::utf8::excerpt(wire::to_json(reply)));
  LMOutput out;
  for (const rt::Value& block : content.as_list()) {
    // Converse blocks have no type field: the key that is present tells the kind. A block with
    // neither "text" nor "toolUse" is passed over.
    if (block.get("text").is_text()) out.response += block.get("text").as_text();
    if (const rt::Value use = block.get("toolUse"); use.is_map()) {
      const std::string name = wire::text_field(use, "name");
      const rt::Value input = use.get("input");
      // A missing input stands for a call without arguments and becomes an empty map below, while
      // any other value that is not an object is an error.
      if (!input.is_null() && !input.is_map())
        throw ModelError(model, "unreadable reply: the input of tool call '" + rt::utf8::excerpt(name) +
                                    "' is not an object");
      out.tool_calls.push_back(
          ToolCall{wire::text_field(use, "toolUseId"), name, input.is_map() ? input.as_map() : rt::Map{}});
    }
  }
  out.finish_reason = wire::text_field(reply, "stopReason");
  // Usage is left alone when it was not asked for or the reply does not give it as a map.
  if (report_usage && reply.get("usage").is_map()) {
    const rt::Value usage = reply.get("usage");
    out.token_usage =
        TokenUsage{wire::count_of(usage.get("inputTokens")), wire::count_of(usage.get("outputTokens"))};
  }
  return out;
}

// Signs each request with the key pair and reads the answer as one JSON reply, whether or not the
// sink is streaming.
class BedrockInvoker final : public KeyedLMInvoker {
 public:
  // Region and service belong to the scope a signature is made for, so they are kept together with
  // the keys.
  explicit BedrockInvoker(const InvokerSettings& settings)
      : KeyedLMInvoker(settings),
        signing_{settings.aws.access_key_id, settings.aws.secret_access_key, settings.aws.session_token,
                 settings.aws.region, "bedrock"} {}

  std::string type_name() const override { return "BedrockLMInvoker"; }

 protected:
  // The steps depend on each other: the body and the URL must be final before signing, and the
  // headers must be signed before the post.
  rt::Awaitable<LMOutput> attempt(const Conversation& messages, const rt::Map& hyperparameters,
                                  StreamSink& sink) override {
    // The model id is not passed on, since the API takes it from the path and not from the body.
    auto build = [messages, hyperparameters, tools = tools()] {
      return request_body(*messages, hyperparameters, tools);
    };
    std::string body = co_await wire::request_text(std::move(build));
    // The model id holds ":" and may hold "/": one path segment, encoded once on the wire (the
    // signature encodes it again, as the protocol asks of every service but S3).
    std::string url =
        endpoint_url(base_url(), "/model/" + rt::percent_encode(model_id().name(), false) + "/converse");
    // Host and path are taken from the very URL that is posted, because the signature covers both
    // and the server computes it again from what it receives.
    const rt::HttpUrl target = rt::parse_http_url(url);
    rt::Headers headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // Signs the exact bytes of `body`, so from here on neither the body nor the URL may change, or
    // the service rejects the request. The current time is signed as well and is accepted only for
    // some minutes, so each attempt signs anew and a signature cannot be kept for later.
    sigv4::sign_request(headers, "POST", target.authority(), target.target, {}, body, signing_,
                        rt::clock::now());
    rt::HttpClient client(client_options());
    std::string reply = co_await post_json(client, std::move(url), std::move(headers), std::move(body));
    // Owns the reply and a copy of the model id, so it does not depend on this frame while it
    // runs.
    auto read = [model = model_id(), reply = std::move(reply), usage = report_usage()] {
      return read_reply(model, wire::parse_reply(model, reply), usage);
    };
    LMOutput out = co_await wire::read_output(std::move(read));
    // Sent only once the whole reply has been read, so a reply that cannot be read gives the sink
    // no text.
    if (sink.streaming()) co_await sink.text(out.response);
    co_return out;
  }

  // Every part of the key pair is a credential.
  std::string redact(std::string text) const override {
    // A secret that is added to `signing_` has to be added to this list too, or it would stay in
    // the text.
    for (const std::string* secret : {&signing_.secret_key, &signing_.session_token, &signing_.access_key})
      text = redact_secret(std::move(text), *secret);
    return text;
  }

 private:
  static rt::Map request_body(const std::vector<Message>& messages, const rt::Map& hyperparameters,
                              const std::vector<ToolDefinition>& tools) {
    rt::Map body;
    add_bedrock_conversation(messages, body);
    rt::Map inference;
    rt::Map additional;
    // {"max_tokens": 100, "top_k": 5} gives inferenceConfig {"maxTokens": 100} and
    // additionalModelRequestFields {"top_k": 5}. No default is put in for a limit on the answer,
    // so the model's own applies when none is given.
    for (const auto& [key, value] : hyperparameters) {
      if (std::optional<std::string> name = inference_config_name(key))
        inference.set(*name, value);
      else
        additional.set(key, value);
    }
    // Each part that would be empty is left out of the body.
    if (!inference.empty()) body.set("inferenceConfig", rt::Value(std::move(inference)));
    if (!additional.empty()) body.set("additionalModelRequestFields", rt::Value(std::move(additional)));
    if (!tools.empty()) body.set("toolConfig", tool_config(tools));
    return body;
  }

  // Set once in the constructor and const, so attempts that run at the same time can read it
  // without a lock.
  const sigv4::Credentials signing_;
};

}  // namespace

LMInvokerPtr make_bedrock_invoker(InvokerSettings settings) {
  return std::make_shared<BedrockInvoker>(settings);
}

}  // namespace ornil_inference
