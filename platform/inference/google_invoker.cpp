// The Google generative-language back end: POST {base}/v1beta/models/{name}:generateContent, or
// :streamGenerateContent?alt=sse for server-sent events. The key travels in a header, never in
// the URL, so that it cannot end up in a log line or an error that quotes the URL. With a
// service-account file the same wire format goes to Vertex AI's publisher model path, with an
// access token of the account as the bearer.
#include <stdlib.h>

#include <map>
#include <set>
#include <utility>

#include "platform/inference/builder.hpp"
#include "platform/inference/google_service_account.hpp"
#include "platform/inference/keyed_invoker.hpp"
#include "platform/inference/provider_http.hpp"
#include "platform/inference/wire_format.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/text_pieces.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_inference {

namespace {

namespace rt = ornil::rt;

// The schema keys the API's function declarations take; it refuses a request with any other
// ("$schema", "additionalProperties", "title", "default", ...).
const std::set<std::string, std::less<>>& schema_keys() {
  static const std::set<std::string, std::less<>> keys{
      "type",      "format",  "description",     "nullable", "enum",    "items",   "properties",
      "required",  "anyOf",   "minItems",        "maxItems", "minimum", "maximum", "minLength",
      "maxLength", "pattern", "propertyOrdering"};
  return keys;
}

bool is_null_schema(const rt::Value& schema) { return schema.get("type") == rt::Value("null"); }

rt::Value google_schema(const rt::Value& schema);

// JSON schema's ways of saying "or null" become the API's "nullable".
void add_schema_entry(const std::string& key, const rt::Value& value, rt::Map& out) {
  if (key == "properties" && value.is_map()) {
    rt::Map properties;
    for (const auto& [name, property] : value.as_map()) properties.set(name, google_schema(property));
    out.set(key, rt::Value(std::move(properties)));
  } else if (key == "items") {
    out.set(key, google_schema(value));
  } else if (key == "type" && value.is_list()) {
    rt::List types;
    for (const rt::Value& type : value.as_list()) {
      if (type == rt::Value("null"))
        out.set("nullable", true);
      else
        types.push_back(type);
    }
    if (types.size() == 1) out.set("type", types.front());
  } else if (key == "anyOf" && value.is_list()) {
    rt::List branches;
    for (const rt::Value& branch : value.as_list()) {
      if (is_null_schema(branch))
        out.set("nullable", true);
      else
        branches.push_back(google_schema(branch));
    }
    if (branches.size() == 1) {
      for (const auto& [name, entry] : branches.front().as_map())
        if (!out.contains(name)) out.set(name, entry);
    } else if (!branches.empty()) {
      out.set(key, rt::Value(std::move(branches)));
    }
  } else if (schema_keys().count(key)) {
    out.set(key, value);
  }
}

rt::Value google_schema(const rt::Value& schema) {
  if (!schema.is_map()) return schema;
  rt::Map out;
  for (const auto& [key, value] : schema.as_map()) add_schema_entry(key, value, out);
  return rt::Value(std::move(out));
}

rt::Value google_tool_list(const std::vector<ToolDefinition>& tools) {
  rt::List declarations;
  for (const ToolDefinition& tool : tools) {
    rt::Map declaration{{"name", tool.name}, {"description", tool.description}};
    // The API refuses an object schema without properties: a tool without arguments declares none.
    const rt::Value* properties = tool.parameters.find("properties");
    if (properties && properties->is_map() && !properties->as_map().empty())
      declaration.set("parameters", google_schema(rt::Value(tool.parameters)));
    declarations.push_back(rt::Value(std::move(declaration)));
  }
  return rt::make_list({rt::make_map({{"functionDeclarations", rt::Value(std::move(declarations))}})});
}

rt::Value image_part(const std::string& url) {
  std::optional<wire::DataUrl> data = wire::parse_data_url(url);
  if (!data) throw rt::ValueError("the Google back end takes images as data: URLs only, not '" + url + "'");
  return rt::make_map({{"inlineData", rt::make_map({{"mimeType", data->mime_type}, {"data", data->data}})}});
}

// The API's function responses are objects: a map output goes as it is (through its JSON text, so
// that values JSON cannot hold arrive as their text), any other is wrapped as {"result": text}.
rt::Value function_response(const ToolResult& result) {
  if (result.output.is_map()) {
    rt::JsonDumpOptions options = rt::JsonDumpOptions::wire();
    options.default_fn = rt::json_default_str;
    return rt::parse_json(rt::dump_json(result.output, options));
  }
  return rt::make_map({{"result", wire::tool_output_text(result.output)}});
}

// The API's calls have no ids: a tool result finds its call's name through the id this invoker
// gave the call, in the assistant entry before it.
rt::List parts_of(const Message& message, const std::map<std::string, std::string, std::less<>>& call_names) {
  rt::List parts;
  for (const ToolResult& result : message.tool_results()) {
    auto it = call_names.find(result.id);
    if (it == call_names.end())
      throw rt::ValueError("the tool result for call '" + result.id +
                           "' answers no tool call of the conversation");
    parts.push_back(
        rt::make_map({{"functionResponse",
                       rt::make_map({{"name", it->second}, {"response", function_response(result)}})}}));
  }
  for (const wire::ContentPart& part : wire::content_parts(message.content()))
    parts.push_back(part.is_image ? image_part(part.image_url) : rt::make_map({{"text", part.text}}));
  for (const ToolCall& call : message.tool_calls())
    parts.push_back(
        rt::make_map({{"functionCall", rt::make_map({{"name", call.name}, {"args", call.args}})}}));
  return parts;
}

// System entries become the "systemInstruction"; the others are "user" and "model" turns,
// neighbours of one role merged into one turn.
void add_google_conversation(const std::vector<Message>& messages, rt::Map& body) {
  std::map<std::string, std::string, std::less<>> call_names;
  rt::List system_parts;
  rt::List contents;
  for (const Message& message : messages) {
    if (message.role() == MessageRole::SYSTEM) {
      const std::string text = message.text();
      if (!text.empty()) system_parts.push_back(rt::make_map({{"text", text}}));
      continue;
    }
    for (const ToolCall& call : message.tool_calls()) call_names[call.id] = call.name;
    rt::List parts = parts_of(message, call_names);
    const std::string role = message.role() == MessageRole::ASSISTANT ? "model" : "user";
    if (!parts.empty()) wire::append_turn(contents, role, std::move(parts), "parts");
  }
  body.set("contents", rt::Value(std::move(contents)));
  if (!system_parts.empty())
    body.set("systemInstruction", rt::make_map({{"parts", rt::Value(std::move(system_parts))}}));
}

// Hyperparameters go into "generationConfig" under the API's names: snake_case names are taken as
// their camelCase twins, and "max_tokens" as "maxOutputTokens".
rt::Map generation_config(const rt::Map& hyperparameters) {
  rt::Map config;
  for (const auto& [key, value] : hyperparameters)
    config.set(key == "max_tokens" ? "maxOutputTokens" : wire::snake_to_camel(key), value);
  return config;
}

// An answer put together from one reply or from the chunks of a stream.
class Answer {
 public:
  // The text and calls kept may hold up to `max_answer_size` bytes (AnswerBound).
  Answer(const ModelId& model, bool report_usage, std::size_t max_answer_size)
      : model_(model), report_usage_(report_usage), answer_size_(max_answer_size) {}

  // Takes one reply or chunk; returns the text it adds.
  std::string absorb(const rt::Value& reply) {
    if (const rt::Value* error = reply.find("error"); error && error->is_map()) {
      const rt::Value code = error->get("code");
      throw rt::HttpStatusError(code.is_int() ? static_cast<int>(code.as_int()) : 500, "",
                                wire::to_json(reply));
    }
    if (const std::string blocked = wire::text_field(reply.get("promptFeedback"), "blockReason");
        !blocked.empty())
      block_reason_ = blocked;
    if (reply.get("usageMetadata").is_map()) {
      const rt::Value usage = reply.get("usageMetadata");
      // Thinking tokens are billed as output.
      usage_ = TokenUsage{wire::count_of(usage.get("promptTokenCount")),
                          wire::count_of(usage.get("candidatesTokenCount")) +
                              wire::count_of(usage.get("thoughtsTokenCount"))};
    }
    const rt::Value candidates = reply.get("candidates");
    if (!candidates.is_list() || candidates.as_list().empty()) return {};
    const rt::Value& candidate = candidates.as_list().front();
    candidate_seen_ = true;
    if (const std::string reason = wire::text_field(candidate, "finishReason"); !reason.empty())
      finish_reason_ = reason;
    const rt::Value parts = candidate.get("content").get("parts");
    if (!parts.is_list()) return {};
    std::string added;
    for (const rt::Value& part : parts.as_list()) {
      if (part.get("thought").truthy()) continue;  // the model's thinking is not its answer
      if (part.get("text").is_text()) added += part.get("text").as_text();
      if (const rt::Value call = part.get("functionCall"); call.is_map()) add_call(call);
    }
    answer_size_.add(added.size());
    text_.append(added);
    return added;
  }

  bool finished() const noexcept { return !finish_reason_.empty(); }

  // The whole answer, taken once; `streamed` says whether it came in chunks, which must end with a
  // finish reason. ModelError for a blocked prompt or a candidate that answers nothing.
  LMOutput output(bool streamed) {
    if (!block_reason_.empty())
      throw ModelError(model_, "the prompt was blocked (" + rt::utf8::excerpt(block_reason_) + ")");
    if (!candidate_seen_) throw ModelError(model_, "unreadable reply: no candidates");
    if (streamed && !finished())
      throw rt::ConnectionError("the event stream ended before the answer was finished");
    if (text_.empty() && calls_.empty() && finish_reason_ != "STOP")
      throw ModelError(model_, "the model gave no answer (finish reason " +
                                   (finish_reason_.empty() ? std::string("none") : rt::utf8::excerpt(finish_reason_)) + ")");
    LMOutput out;
    out.response = text_.join();
    out.tool_calls = std::move(calls_);
    out.finish_reason = finish_reason_;
    if (report_usage_) out.token_usage = usage_;
    return out;
  }

 private:
  void add_call(const rt::Value& call) {
    const std::string name = wire::text_field(call, "name");
    if (name.empty()) throw ModelError(model_, "unreadable reply: a function call without a name");
    const rt::Value args = call.get("args");
    if (!args.is_null() && !args.is_map())
      throw ModelError(model_, "unreadable reply: the args of function call '" + rt::utf8::excerpt(name) +
                                   "' are not an object");
    std::string id = wire::text_field(call, "id");
    if (id.empty()) id = "call_" + rt::Uuid::random4().hex().substr(0, 24);
    answer_size_.add(sizeof(ToolCall) + name.size() + id.size() +
                     (args.is_map() ? wire::to_json(args).size() : 0));
    calls_.push_back(ToolCall{std::move(id), name, args.is_map() ? args.as_map() : rt::Map{}});
  }

  ModelId model_;  // its own: the answer is read on a worker, which may outlive the call
  bool report_usage_;
  AnswerBound answer_size_;
  rt::TextPieces text_;  // joined at its size once whole
  std::vector<ToolCall> calls_;
  std::string finish_reason_;
  std::string block_reason_;
  std::optional<TokenUsage> usage_;
  bool candidate_seen_ = false;
};

class GoogleInvoker final : public KeyedLMInvoker {
 public:
  GoogleInvoker(const InvokerSettings& settings, std::shared_ptr<ServiceAccountTokens> tokens)
      : KeyedLMInvoker(settings), tokens_(std::move(tokens)), location_(settings.location) {}

  std::string type_name() const override { return "GoogleLMInvoker"; }

 protected:
  rt::Awaitable<LMOutput> attempt(const Conversation& messages, const rt::Map& hyperparameters,
                                  StreamSink& sink) override {
    const bool streaming = sink.streaming();
    auto build = [messages, hyperparameters, tools = tools()] {
      return request_body(*messages, hyperparameters, tools);
    };
    std::string body = co_await wire::request_text(std::move(build));
    rt::HttpClient client(client_options());
    const std::string method = streaming ? ":streamGenerateContent?alt=sse" : ":generateContent";
    std::string url = endpoint_url(base_url(), model_path() + method);
    rt::Headers request_headers = headers();
    if (tokens_) {
      const std::string bearer = co_await tokens_->token();
      request_headers.set("Authorization", "Bearer " + bearer);
    }
    Answer answer(model_id(), report_usage(), client.options().max_body_size);
    if (!streaming) {
      std::string reply =
          co_await post_json(client, std::move(url), std::move(request_headers), std::move(body));
      auto read = [answer = std::move(answer), model = model_id(), reply = std::move(reply)]() mutable {
        answer.absorb(wire::parse_reply(model, reply));
        return answer.output(false);
      };
      co_return co_await wire::read_output(std::move(read));
    }
    rt::SseReader events = co_await post_for_events(client, model_id(), std::move(url),
                                                    std::move(request_headers), std::move(body));
    while (true) {
      std::optional<rt::SseEvent> event = co_await events.next();
      if (!event) break;
      if (event->data.empty()) continue;
      std::string chunk = answer.absorb(wire::parse_reply(model_id(), event->data));
      if (!chunk.empty()) co_await sink.text(std::move(chunk));
    }
    auto read = [answer = std::move(answer)]() mutable { return answer.output(true); };
    co_return co_await wire::read_output(std::move(read));
  }

  // The access tokens are credentials as much as a key.
  std::string redact(std::string text) const override {
    text = KeyedLMInvoker::redact(std::move(text));
    return tokens_ ? tokens_->redact(std::move(text)) : text;
  }

 private:
  rt::Headers headers() const {
    rt::Headers headers;
    if (!api_key().empty()) headers.set("x-goog-api-key", api_key());
    return headers;
  }

  // The model's path: the API's, or Vertex AI's under the account's project.
  std::string model_path() const {
    if (!tokens_) return "/v1beta/models/" + model_id().name();
    return "/v1/projects/" + rt::percent_encode(tokens_->account().project_id, false) + "/locations/" +
           location_ + "/publishers/google/models/" + model_id().name();
  }

  static rt::Map request_body(const std::vector<Message>& messages, const rt::Map& hyperparameters,
                              const std::vector<ToolDefinition>& tools) {
    rt::Map body;
    add_google_conversation(messages, body);
    if (!tools.empty()) body.set("tools", google_tool_list(tools));
    rt::Map config = generation_config(hyperparameters);
    if (!config.empty()) body.set("generationConfig", rt::Value(std::move(config)));
    return body;
  }

  std::shared_ptr<ServiceAccountTokens> tokens_;  // Vertex AI's; null with a key
  std::string location_;
};

}  // namespace

LMInvokerPtr make_google_invoker(InvokerSettings settings) {
  std::shared_ptr<ServiceAccountTokens> tokens;
  if (!settings.credentials_file.empty())
    tokens = std::make_shared<ServiceAccountTokens>(ServiceAccount::from_file(settings.credentials_file),
                                                    attempt_client_options(*settings.retry_config));
  return std::make_shared<GoogleInvoker>(settings, std::move(tokens));
}

}  // namespace ornil_inference
