/*
 * Answers Google-style generate requests from scripted replies, as one JSON body or as a stream of
 * server-sent events. Both routes end in generate(), the Vertex one after a bearer token check; it
 * records the request, validates method, stream mode, key and body, and hands over to the base
 * class's answer(). The overrides supply what is particular to this format: error bodies, whole
 * answers, streamed events and the script lookup. script_mutex_ guards the script and the token
 * check, which may be replaced while requests are being served.
 */
#include "tests/fakes/fake_google_server.hpp"

#include "runtime/http/sse.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

std::string error_status(int status) {
  switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 429: return "RESOURCE_EXHAUSTED";
    case 503: return "UNAVAILABLE";
    case 504: return "DEADLINE_EXCEEDED";
    default: return "INTERNAL";
  }
}

// The empty line ends a server-sent event; without it a reader goes on waiting for the rest.
std::string data_event(const rt::Value& data) { return "data: " + wire_json(data) + "\r\n\r\n"; }

// Completion tokens count only in the last chunk. With 10 prompt and 5 completion tokens, earlier
// chunks give a total of 10 and no candidatesTokenCount; the last gives 5 and a total of 15.
rt::Value usage_metadata(const ScriptedUsage& usage, bool with_candidates) {
  rt::Map metadata{{"promptTokenCount", usage.prompt_tokens}};
  if (with_candidates) metadata.set("candidatesTokenCount", usage.completion_tokens);
  metadata.set("totalTokenCount", usage.prompt_tokens + (with_candidates ? usage.completion_tokens : 0));
  return rt::Value(std::move(metadata));
}

rt::Value function_call_part(const ScriptedToolCall& call) {
  return rt::make_map(
      {{"functionCall", rt::make_map({{"name", call.name}, {"args", arguments_value(call.arguments)}})}});
}

// A null `finish` marks a chunk that is not the last: it gets no finishReason and its usage leaves
// out the completion tokens.
rt::Value chunk(rt::List parts, const rt::Value& model, const ScriptedUsage& usage,
                const std::string* finish) {
  rt::Map candidate{{"content", rt::make_map({{"parts", rt::Value(std::move(parts))}, {"role", "model"}})}};
  if (finish) candidate.set("finishReason", *finish);
  candidate.set("index", 0);
  return rt::make_map({{"candidates", rt::make_list({rt::Value(std::move(candidate))})},
                       {"usageMetadata", usage_metadata(usage, finish != nullptr)},
                       {"modelVersion", model}});
}

// The names of the request's function declarations.
std::vector<std::string> declared_functions(const rt::Value& body) {
  // Collects over all entries of "tools", in order and with duplicates kept. A missing or
  // misshapen part adds no names instead of failing the request.
  std::vector<std::string> names;
  const rt::Value tools = body.get("tools");
  if (!tools.is_list()) return names;
  for (const rt::Value& tool : tools.as_list()) {
    const rt::Value declarations = tool.get("functionDeclarations");
    if (!declarations.is_list()) continue;
    for (const rt::Value& declaration : declarations.as_list())
      if (declaration.get("name").is_text()) names.push_back(declaration.get("name").as_text());
  }
  return names;
}

}  // namespace

void FakeGoogleServer::set_script(Script script) {
  std::lock_guard lock(script_mutex_);
  script_ = std::move(script);
}

std::optional<ScriptedReply> FakeGoogleServer::unqueued_reply(const rt::Value& body) const {
  std::lock_guard lock(script_mutex_);
  // The key names tell the shared matcher where this format keeps a turn's parts and its function
  // results. The lock is held throughout because the matcher reads script_.
  return scripted_reply(script_, body.get("contents"), "parts", "functionResponse", declared_functions(body),
                        body.get("systemInstruction").get("parts"));
}

rt::Value FakeGoogleServer::error_body(int status, const std::string& message) const {
  return rt::make_map(
      {{"error", rt::make_map({{"code", status}, {"message", message}, {"status", error_status(status)}})}});
}

std::string FakeGoogleServer::error_event(int status, const std::string& message) const {
  return data_event(error_body(status, message));
}

rt::Value FakeGoogleServer::whole_answer(const ScriptedReply& reply, const rt::Value& model,
                                         const ScriptedUsage& usage) const {
  rt::List parts;
  // Text comes before the calls. An empty reply gives an empty parts list here, while the stream
  // sends an empty text part.
  if (!reply.content.empty()) parts.push_back(rt::make_map({{"text", reply.content}}));
  for (const ScriptedToolCall& tool_call : reply.tool_calls) parts.push_back(function_call_part(tool_call));
  const std::string finish = reply.finish_reason.value_or("STOP");
  return chunk(std::move(parts), model, usage, &finish);
}

// A chunk per content chunk, one with the function calls, the last with the finish reason.
std::vector<std::string> FakeGoogleServer::streamed_answer(const ScriptedReply& reply, const rt::Value& model,
                                                           const ScriptedUsage& usage) const {
  // One element per event to send. Content chunks "Hel" and "lo" with two calls give three events:
  // two with text, then one with both calls, which also carries the finish reason.
  std::vector<rt::List> parts;
  for (const std::string& text : content_chunks(reply))
    parts.push_back(rt::List{rt::make_map({{"text", text}})});
  if (!reply.tool_calls.empty()) {
    rt::List calls;
    for (const ScriptedToolCall& call : reply.tool_calls) calls.push_back(function_call_part(call));
    parts.push_back(std::move(calls));
  }
  // An empty reply still needs one chunk, since the finish reason and the full usage travel on the
  // last one.
  if (parts.empty()) parts.push_back(rt::List{rt::make_map({{"text", ""}})});
  const std::string finish = reply.finish_reason.value_or("STOP");
  std::vector<std::string> events;
  for (std::size_t i = 0; i < parts.size(); ++i)
    events.push_back(
        data_event(chunk(std::move(parts[i]), model, usage, i + 1 == parts.size() ? &finish : nullptr)));
  return events;
}

FakeGoogleServer::FakeGoogleServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : ProviderFakeServer(std::move(executor), options) {
  // {call} takes the model and the method together, as in "gemini-2.0-flash:generateContent";
  // generate() splits them.
  http().route_stream(
      "POST", "/v1beta/models/{call}",
      [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) { return generate(r, w); });
  http().route_stream(
      "POST", "/v1/projects/{project}/locations/{location}/publishers/google/models/{call}",
      [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) { return generate_on_vertex(r, w); });
}

void FakeGoogleServer::require_bearer(std::function<bool(const std::string&)> accepted) {
  std::lock_guard lock(script_mutex_);
  bearer_accepted_ = std::move(accepted);
}

asio::awaitable<void> FakeGoogleServer::generate_on_vertex(const rt::HttpServerRequest& request,
                                                           rt::ResponseWriter& writer) {
  const std::string auth = request.headers.get("Authorization").value_or("");
  std::function<bool(const std::string&)> accepted;
  {
    std::lock_guard lock(script_mutex_);
    // The check is copied so that it runs without the lock and may itself call set_script() or
    // require_bearer().
    accepted = bearer_accepted_;
  }
  // 7 is the length of "Bearer ", so a header with nothing after the space is refused even when no
  // check is set.
  const bool bearer = auth.starts_with("Bearer ") && auth.size() > 7;
  if (!bearer || (accepted && !accepted(auth.substr(7)))) {
    // Only the refused request is recorded here; generate() records the others, so recording
    // earlier would count them twice.
    record(request);
    co_await send_error(writer, 401,
                        "Request had invalid authentication credentials. Expected OAuth 2 access token.");
    co_return;
  }
  co_await generate(request, writer);
}

asio::awaitable<void> FakeGoogleServer::generate(const rt::HttpServerRequest& request,
                                                 rt::ResponseWriter& writer) {
  const rt::Value body = record(request);
  const std::string& call = request.path_param("call");
  // Splits at the last colon. Without a colon the method is empty, which is answered with the 404
  // for an unknown method.
  const std::size_t colon = call.rfind(':');
  const std::string model = colon == std::string::npos ? call : call.substr(0, colon);
  const std::string method = colon == std::string::npos ? "" : call.substr(colon + 1);
  if (method != "generateContent" && method != "streamGenerateContent") {
    const std::string message = "unknown method '" + method + "'";
    co_await send_error(writer, 404, message);
    co_return;
  }
  const bool streamed = method == "streamGenerateContent";
  // Applies to streaming alone; generateContent ignores "alt".
  if (streamed && request.query_param("alt").value_or("") != "sse") {
    co_await send_error(writer, 400, "this fake streams with alt=sse only");
    co_return;
  }
  // Requests from the Vertex route pass this check too, after their bearer token.
  if (!key_accepted(request, "x-goog-api-key")) {
    co_await send_error(writer, 400, "API key not valid. Please pass a valid API key.");
    co_return;
  }
  if (!body.is_map() || !body.get("contents").is_list()) {
    co_await send_error(writer, 400, "the body needs 'contents'");
    co_return;
  }
  // The model name from the path comes back as "modelVersion" in the answer.
  const rt::Value model_version(model);
  co_await answer(writer, body, model_version, streamed, "fake Google server: no scripted reply");
}

}  // namespace ornil::fakes
