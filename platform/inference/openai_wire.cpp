/*
 * Translates between the library's messages, tools and answers and the JSON of the
 * chat-completions protocol, and carries out the HTTP exchange. On the way out, wire_messages and
 * wire_tools make the lists that request_body joins with the hyperparameters. A whole reply goes
 * through parse_completion; a streamed one goes through parse_chunk event by event, and
 * StreamAssembler puts the deltas together into the same Completion. Tool arguments stay JSON text
 * until parse_arguments reads them, because a stream delivers them in fragments.
 */
#include "platform/inference/openai_wire.hpp"

#include <utility>

#include "platform/inference/provider_http.hpp"
#include "platform/inference/wire_format.hpp"
#include "runtime/http/sse_reader.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil_inference::openai_wire {

namespace rt = ornil::rt;

namespace {

// An error object a server sends with a success status (or inside a stream).
void raise_reported_error(const rt::Value& reply) {
  const rt::Value* error = reply.find("error");
  // A reply may carry "error": null beside a normal answer; that is no error.
  if (!error || error->is_null()) return;
  // When the error has no text message, the whole error value is quoted as JSON instead, so the
  // reason is not lost.
  rt::Value message = error->get("message");
  throw rt::RuntimeError("the model reported an error: " +
                         rt::utf8::excerpt(message.is_text() ? message.as_text() : wire::to_json(*error)));
}

// Treats a missing key and null alike, as an empty text, so "content": null reads as "". Any other
// type raises a ValueError that begins with `what`, which tells the reader which part of the reply
// was wrong.
std::string optional_text(const rt::Value& value, std::string_view key, std::string_view what) {
  const rt::Value* found = value.find(key);
  if (!found || found->is_null()) return {};
  if (!found->is_text())
    throw rt::ValueError(std::string(what) + ": '" + std::string(key) + "' is not a text");
  return found->as_text();
}

std::optional<Usage> read_usage(const rt::Value& reply) {
  const rt::Value* usage = reply.find("usage");
  // Stream chunks may carry "usage": null, which counts as not reported. A usage object that is
  // there must hold both counts as integers, or the reply is refused.
  if (!usage || !usage->is_map()) return std::nullopt;
  Usage out;
  rt::Value prompt = usage->get("prompt_tokens");
  rt::Value completion = usage->get("completion_tokens");
  if (!prompt.is_int() || !completion.is_int())
    throw rt::ValueError("the reply's usage lacks its token counts");
  out.prompt_tokens = prompt.as_int();
  out.completion_tokens = completion.as_int();
  rt::Value total = usage->get("total_tokens");
  // The total is worked out when the server leaves it out: 12 prompt and 5 completion tokens give
  // 17.
  out.total_tokens = total.is_int() ? total.as_int() : out.prompt_tokens + out.completion_tokens;
  return out;
}

rt::Value content_part(const wire::ContentPart& part) {
  if (!part.is_image) return rt::make_map({{"type", "text"}, {"text", part.text}});
  rt::Map image{{"url", part.image_url}};
  // The part's further options sit beside "url" inside the image_url object, not beside "type".
  for (const auto& [key, value] : part.image_options) image.set(key, value);
  return rt::make_map({{"type", "image_url"}, {"image_url", rt::Value(std::move(image))}});
}

rt::List wire_tool_calls(const std::vector<ToolCall>& calls) {
  rt::List out;
  for (const ToolCall& call : calls) out.push_back(wire_tool_call(call.id, call.name, call.args));
  return out;
}

std::vector<ToolCallChunk> read_tool_call_chunks(const rt::Value& list) {
  std::vector<ToolCallChunk> chunks;
  // A delta that only carries text has no list here and yields no chunks.
  if (!list.is_list()) return chunks;
  for (const rt::Value& item : list.as_list()) {
    if (!item.is_map()) throw rt::ValueError("a streamed tool call is not an object");
    ToolCallChunk chunk;
    // Servers that send whole calls without an index: a chunk with an id starts a new call.
    rt::Value index = item.get("index");
    // -1 stands for "no index"; StreamAssembler::add then goes by the id to choose the call.
    chunk.index = index.is_int() ? index.as_int() : -1;
    // An empty id is left unset, because a set id on a chunk without index would start a new call.
    // Continuation chunks may send "id": "".
    if (std::string id = optional_text(item, "id", "a streamed tool call"); !id.empty())
      chunk.id = std::move(id);
    rt::Value function = item.get("function");
    if (const rt::Value* name = function.find("name"); name && name->is_text()) chunk.name = name->as_text();
    chunk.arguments = optional_text(function, "arguments", "a streamed tool call");
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// What a delta adds to the answer put together from it, at most: its text, and per tool-call chunk
// what a new call would keep.
std::size_t delta_kept_size(const Delta& delta) {
  // The fixed sizeof share makes a chunk without id, name or arguments count too, so a long run of
  // empty calls still adds to the total.
  std::size_t size = delta.content.size();
  for (const ToolCallChunk& call : delta.tool_calls)
    size += sizeof(WireToolCall) + call.arguments.size() + (call.id ? call.id->size() : 0) +
            (call.name ? call.name->size() : 0);
  return size;
}

}  // namespace

rt::Value assistant_entry(const std::string& text, rt::List tool_calls) {
  // Calls without text go out with null content; an entry with neither text nor calls keeps "".
  // The list is tested here before it is moved into the entry below.
  rt::Value entry =
      rt::make_map({{"role", "assistant"},
                    {"content", text.empty() && !tool_calls.empty() ? rt::Value() : rt::Value(text)}});
  if (!tool_calls.empty()) entry.as_map().set("tool_calls", rt::Value(std::move(tool_calls)));
  return entry;
}

// The protocol wants the arguments as a text holding JSON, not as a nested object: {"x": 1} is
// sent as "{\"x\":1}". parse_arguments does the reverse for calls that come in.
rt::Value wire_tool_call(const std::string& id, const std::string& name, const rt::Map& args) {
  return rt::make_map(
      {{"id", id},
       {"type", "function"},
       {"function", rt::make_map({{"name", name}, {"arguments", wire::to_json(rt::Value(args))}})}});
}

Endpoint make_endpoint(const ModelId& model, std::string_view base_url, const std::string& api_key,
                       std::string_view api_version) {
  Endpoint endpoint;
  // Azure names the deployment in the path and takes the key in an "api-key" header; the others
  // share one path, with the model in the body and a bearer token. With an empty key no credential
  // header is set, which suits a local server that asks for none.
  if (model.provider() == ModelProvider::AZURE_OPENAI) {
    endpoint.url =
        endpoint_url(base_url, "/openai/deployments/" + model.name() + "/chat/completions?api-version=" +
                                   std::string(api_version.empty() ? kDefaultAzureApiVersion : api_version));
    if (!api_key.empty()) endpoint.headers.set("api-key", api_key);
  } else {
    endpoint.url = endpoint_url(base_url, "/chat/completions");
    if (!api_key.empty()) endpoint.headers.set("Authorization", "Bearer " + api_key);
  }
  return endpoint;
}

// Gives content in a form the protocol accepts: a text stays a text, a list becomes typed parts,
// and null or a list that yields no parts becomes "", so the "content" key always has a value.
rt::Value wire_content(const rt::Value& content) {
  if (content.is_null()) return rt::Value("");
  if (content.is_text()) return content;
  rt::List parts;
  for (const wire::ContentPart& part : wire::content_parts(content)) parts.push_back(content_part(part));
  if (parts.empty()) return rt::Value("");
  return rt::Value(std::move(parts));
}

rt::List wire_messages(const std::vector<Message>& messages) {
  rt::List out;
  for (const Message& message : messages) {
    switch (message.role()) {
      case MessageRole::SYSTEM:
        out.push_back(rt::make_map({{"role", "system"}, {"content", wire_content(message.content())}}));
        break;
      case MessageRole::USER:
        // Tool results come first, each as its own "tool" entry, because the protocol expects them
        // right after the assistant entry whose calls they answer. Two results plus a text give
        // tool, tool, user.
        for (const ToolResult& result : message.tool_results())
          out.push_back(rt::make_map({{"role", "tool"},
                                      {"tool_call_id", result.id},
                                      {"content", wire::tool_output_text(result.output)}}));
        // A user entry is skipped only when there are results and no content. A message with
        // neither still yields one entry with empty text, so no turn vanishes.
        if (message.tool_results().empty() || !message.content().is_null())
          out.push_back(rt::make_map({{"role", "user"}, {"content", wire_content(message.content())}}));
        break;
      case MessageRole::ASSISTANT: {
        // The assistant's own turns go back as text: OpenAI takes no images from the assistant.
        out.push_back(assistant_entry(message.text(), wire_tool_calls(message.tool_calls())));
        break;
      }
    }
  }
  return out;
}

rt::List wire_tools(const std::vector<ToolDefinition>& tools) {
  rt::List out;
  for (const ToolDefinition& tool : tools) {
    rt::Map parameters = tool.parameters;
    // A tool without arguments still gets an object schema, with no properties, in place of an
    // empty map.
    if (parameters.empty()) parameters = rt::Map{{"type", "object"}, {"properties", rt::make_map()}};
    rt::Value function = rt::make_map({{"name", tool.name}});
    if (!tool.description.empty()) function.as_map().set("description", tool.description);
    function.as_map().set("parameters", rt::Value(std::move(parameters)));
    out.push_back(rt::make_map({{"type", "function"}, {"function", function}}));
  }
  return out;
}

rt::Map request_body(const ModelId& model, rt::List messages, rt::List tools, const rt::Map& hyperparameters,
                     bool stream, bool stream_usage) {
  rt::Map body;
  // For Azure the deployment in the URL already chooses the model.
  if (model.provider() != ModelProvider::AZURE_OPENAI) body.set("model", model.name());
  body.set("messages", rt::Value(std::move(messages)));
  if (!tools.empty()) body.set("tools", rt::Value(std::move(tools)));
  // The keys the invoker sets itself are refused, not overwritten. "stream" is refused even for a
  // whole reply, since the caller picks the reading path from its own flag and a body that
  // disagreed would be read the wrong way.
  for (const auto& [key, value] : hyperparameters) {
    if (key == "model" || key == "messages" || key == "tools" || key == "stream" || key == "stream_options")
      throw rt::ValueError("hyperparameter '" + key + "' cannot be set: the invoker sets it");
    body.set(key, value);
  }
  if (stream) {
    body.set("stream", true);
    // Servers send no token counts in a stream unless asked; the switch is left out when usage is
    // not wanted.
    if (stream_usage) body.set("stream_options", rt::make_map({{"include_usage", true}}));
  }
  return body;
}

Completion parse_completion(std::string_view body) {
  const rt::Value reply = wire::parse_object(body);
  // Must come before the check for choices, or a reported error would surface as a reply without a
  // message.
  raise_reported_error(reply);
  const rt::Value choices = reply.get("choices");
  if (!choices.is_list() || choices.as_list().empty() || !choices.as_list()[0].get("message").is_map())
    throw rt::ValueError("the model's reply has no message: " + rt::utf8::excerpt(body));
  // Only the first choice is read. This is a reference into `choices`, which therefore has to stay
  // alive as a named local.
  const rt::Value& choice = choices.as_list()[0];
  const rt::Value message = choice.get("message");
  Completion out;
  out.id = optional_text(reply, "id", "the model's reply");
  out.model = optional_text(reply, "model", "the model's reply");
  out.content = optional_text(message, "content", "the model's message");
  // A model that declines may put its words in "refusal" and leave the content empty; they become
  // the answer text.
  if (out.content.empty()) out.content = optional_text(message, "refusal", "the model's message");
  if (const rt::Value* calls = message.find("tool_calls"); calls && calls->is_list()) {
    for (const rt::Value& call : calls->as_list()) {
      rt::Value function = call.get("function");
      WireToolCall wire{optional_text(call, "id", "a tool call"),
                        optional_text(function, "name", "a tool call"),
                        optional_text(function, "arguments", "a tool call")};
      // A call without a name cannot be matched to a tool, so the reply fails here. A missing id
      // or missing arguments pass as empty texts.
      if (wire.name.empty()) throw rt::ValueError("the model's reply has a tool call without a name");
      out.tool_calls.push_back(std::move(wire));
    }
  }
  out.finish_reason = optional_text(choice, "finish_reason", "the model's reply");
  out.usage = read_usage(reply);
  return out;
}

rt::Map parse_arguments(const WireToolCall& call) {
  // Servers may send "" for a tool without parameters; that means no arguments, not bad JSON.
  if (call.arguments.empty()) return {};
  rt::Value args;
  try {
    // A parse failure leaves `args` null, so broken JSON and valid JSON of another kind, such as
    // [1], end in the same error below.
    args = rt::parse_json(call.arguments, rt::JsonParseOptions::wire());
  } catch (const rt::ValueError&) {
  }
  if (!args.is_map())
    throw rt::ValueError("the model sent arguments for tool '" + rt::utf8::excerpt(call.name) +
                         "' that are not a JSON object: " + rt::utf8::excerpt(call.arguments));
  return args.as_map();
}

Delta parse_chunk(std::string_view data) {
  const rt::Value chunk = wire::parse_object(data);
  raise_reported_error(chunk);
  Delta delta;
  delta.id = optional_text(chunk, "id", "a streamed chunk");
  delta.model = optional_text(chunk, "model", "a streamed chunk");
  delta.usage = read_usage(chunk);
  const rt::Value choices = chunk.get("choices");
  // A chunk with no choices, or an empty list of them, is valid: the closing usage chunk looks
  // like that and gives a delta with usage but no text.
  if (!choices.is_null() && !choices.is_list())
    throw rt::ValueError("a streamed chunk has no list of choices: " + rt::utf8::excerpt(data));
  if (choices.is_list() && !choices.as_list().empty()) {
    const rt::Value& choice = choices.as_list()[0];
    const rt::Value d = choice.get("delta");
    delta.content = optional_text(d, "content", "a streamed chunk");
    if (delta.content.empty()) delta.content = optional_text(d, "refusal", "a streamed chunk");
    delta.tool_calls = read_tool_call_chunks(d.get("tool_calls"));
    // Stays unset until the server names a reason, as stream_chat_completion takes a set reason to
    // mean the answer is complete.
    if (std::string reason = optional_text(choice, "finish_reason", "a streamed chunk"); !reason.empty())
      delta.finish_reason = std::move(reason);
  }
  return delta;
}

void StreamAssembler::add(const Delta& delta) {
  if (completion_.id.empty()) completion_.id = delta.id;
  if (completion_.model.empty()) completion_.model = delta.model;
  content_.append(delta.content);
  for (const ToolCallChunk& chunk : delta.tool_calls) {
    // `at` starts one past the last call, meaning "new call". A known index points it at that
    // call's slot; a chunk with neither index nor id continues the last call. So index 0 with
    // {"x": and then index 0 with 1} build one call with {"x":1}.
    std::size_t at = completion_.tool_calls.size();
    if (chunk.index >= 0) {
      if (auto known = positions_.find(chunk.index); known != positions_.end()) at = known->second;
    } else if (!chunk.id && !completion_.tool_calls.empty()) {
      at = completion_.tool_calls.size() - 1;
    }
    if (at == completion_.tool_calls.size()) {
      // completion_.tool_calls and arguments_ grow together, so one position serves both. The map
      // is needed because a server's indexes need not start at 0 or be without gaps.
      if (chunk.index >= 0) positions_.emplace(chunk.index, at);
      completion_.tool_calls.emplace_back();
      arguments_.emplace_back();
    }
    WireToolCall& call = completion_.tool_calls[at];
    // The first non-empty id and name are kept and repeats ignored; only the arguments are joined
    // from fragments.
    if (chunk.id && call.id.empty()) call.id = *chunk.id;
    if (chunk.name && call.name.empty()) call.name = *chunk.name;
    arguments_[at].append(chunk.arguments);
  }
  if (delta.finish_reason) completion_.finish_reason = *delta.finish_reason;
  // A later usage replaces an earlier one, so running counts end at the last report and are not
  // summed.
  if (delta.usage) completion_.usage = delta.usage;
}

// Joins the collected fragments and hands the answer over, leaving an empty Completion. Call it
// once, after the last delta: until then the calls' arguments are still empty.
Completion StreamAssembler::take() {
  completion_.content = content_.join();
  for (std::size_t i = 0; i < arguments_.size(); ++i)
    completion_.tool_calls[i].arguments = arguments_[i].join();
  arguments_.clear();
  positions_.clear();
  return std::exchange(completion_, Completion());
}

rt::Awaitable<Completion> chat_completion(Endpoint endpoint, std::string body) {
  // The options are read before the URL and headers are moved out of the endpoint, which this
  // coroutine holds as its own copy.
  rt::HttpClient client(endpoint.client_options);
  std::string reply =
      co_await post_json(client, std::move(endpoint.url), std::move(endpoint.headers), std::move(body));
  co_return parse_completion(reply);
}

rt::AsyncStream<Delta> stream_chat_completion(Endpoint endpoint, std::string body) {
  rt::HttpClient client(endpoint.client_options);
  rt::HttpResponseStream response =
      co_await post_for_stream(client, std::move(endpoint.url), std::move(endpoint.headers), std::move(body));

  // A server that ignores the stream flag answers with plain JSON. The whole reply is then yielded
  // as a single delta, so the caller needs no second path.
  if (rt::has_media_type(response.headers(), "application/json")) {
    std::string text = co_await read_answer(response, client.options().max_body_size);
    Completion whole = parse_completion(text);
    Delta delta{whole.id, whole.model, whole.content, {}, whole.finish_reason, whole.usage};
    // Each call's position serves as its index: two calls get 0 and 1, and StreamAssembler gives
    // each its own slot.
    for (std::size_t i = 0; i < whole.tool_calls.size(); ++i)
      delta.tool_calls.push_back({static_cast<int64_t>(i), whole.tool_calls[i].id, whole.tool_calls[i].name,
                                  whole.tool_calls[i].arguments});
    co_yield std::move(delta);
    co_return;
  }

  // Two sizes are watched: the raw stream, with a bound derived from this limit, and what the
  // deltas add to the answer. They differ because each event wraps its piece of text in JSON.
  const std::size_t max_answer_size = client.options().max_body_size;
  rt::SseReader events(std::move(response), max_answer_size, answer_stream_bound(max_answer_size));
  AnswerBound answer_size(max_answer_size);
  bool finished = false;
  bool any_event = false;
  while (true) {
    std::optional<rt::SseEvent> event;
    try {
      // If the connection drops after a finish reason, `event` stays empty and the loop ends below
      // as it does at a normal close.
      event = co_await events.next();
    } catch (const rt::ConnectionError&) {
      // Cut after the finish reason: only the usage can be missing, and the answer is whole.
      if (!finished) throw;
    }
    if (!event) break;
    if (event->data.empty()) continue;
    any_event = true;
    // The end mark is not JSON, so it has to be caught before parse_chunk.
    if (event->data == "[DONE]") co_return;
    Delta delta = parse_chunk(event->data);
    // Both the size and the finish reason are read before the delta is moved out to the consumer.
    answer_size.add(delta_kept_size(delta));
    if (delta.finish_reason) finished = true;
    co_yield std::move(delta);
  }
  // Text that held no event at all, such as an HTML page, is a wrong kind of reply and raises a
  // ValueError, which is not retried. A stream that merely stopped early raises a ConnectionError,
  // which may be.
  if (!any_event && !events.opening().empty())
    throw rt::ValueError("the model's reply is not an event stream: " + rt::utf8::excerpt(events.opening()));
  // Some servers close the stream after the finish reason without [DONE]; that answer is whole.
  if (!finished) throw rt::ConnectionError("the model's stream ended before the answer was complete");
}

}  // namespace ornil_inference::openai_wire
