#include "tests/fakes/fake_google_server.hpp"

#include "runtime/sse.hpp"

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

rt::Value error_body(int status, const std::string& message) {
  return rt::make_map(
      {{"error", rt::make_map({{"code", status}, {"message", message}, {"status", error_status(status)}})}});
}

asio::awaitable<void> send_error(rt::ResponseWriter& writer, int status, std::string_view message) {
  rt::Headers headers{{"Content-Type", "application/json; charset=UTF-8"}};
  const std::string body = wire_json(error_body(status, std::string(message)));
  co_await writer.start(status, headers);
  co_await writer.write(body);
}

rt::Value usage_metadata(const ScriptedUsage& usage, bool with_candidates) {
  rt::Map metadata{{"promptTokenCount", usage.prompt_tokens}};
  if (with_candidates) metadata.set("candidatesTokenCount", usage.completion_tokens);
  metadata.set("totalTokenCount", usage.prompt_tokens + (with_candidates ? usage.completion_tokens : 0));
  return rt::Value(std::move(metadata));
}

rt::Value function_call_part(const ScriptedToolCall& call) {
  return rt::make_map({{"functionCall", rt::make_map({{"name", call.name}, {"args", arguments_value(call.arguments)}})}});
}

rt::Value chunk(rt::List parts, const rt::Value& model, const ScriptedUsage& usage, const std::string* finish) {
  rt::Map candidate{{"content", rt::make_map({{"parts", rt::Value(std::move(parts))}, {"role", "model"}})}};
  if (finish) candidate.set("finishReason", *finish);
  candidate.set("index", 0);
  return rt::make_map({{"candidates", rt::make_list({rt::Value(std::move(candidate))})},
                       {"usageMetadata", usage_metadata(usage, finish != nullptr)},
                       {"modelVersion", model}});
}

std::vector<rt::Value> stream_chunks(const ScriptedReply& reply, const rt::Value& model, const ScriptedUsage& usage) {
  std::vector<rt::List> parts;
  for (const std::string& piece : content_pieces(reply)) parts.push_back(rt::List{rt::make_map({{"text", piece}})});
  if (!reply.tool_calls.empty()) {
    rt::List calls;
    for (const ScriptedToolCall& call : reply.tool_calls) calls.push_back(function_call_part(call));
    parts.push_back(std::move(calls));
  }
  if (parts.empty()) parts.push_back(rt::List{rt::make_map({{"text", ""}})});
  const std::string finish = reply.finish_reason.value_or("STOP");
  std::vector<rt::Value> chunks;
  for (std::size_t i = 0; i < parts.size(); ++i)
    chunks.push_back(chunk(std::move(parts[i]), model, usage, i + 1 == parts.size() ? &finish : nullptr));
  return chunks;
}

}  // namespace

FakeGoogleServer::FakeGoogleServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : host_(options.host), server_(std::move(executor), options) {
  server_.route_stream("POST", "/v1beta/models/{call}",
                       [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) { return generate(r, w); });
}

std::string FakeGoogleServer::base_url() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(server_.port());
}

void FakeGoogleServer::push_stream_error(ScriptedReply reply, std::size_t after, int status, std::string message) {
  ProviderReply queued;
  queued.reply = std::move(reply);
  queued.error_event_after = after;
  queued.error_status = status;
  queued.error_message = std::move(message);
  queue_.push(std::move(queued));
}

void FakeGoogleServer::push_raw(std::string body, std::string content_type) {
  ProviderReply queued;
  queued.raw_body = std::move(body);
  queued.raw_content_type = std::move(content_type);
  queue_.push(std::move(queued));
}

asio::awaitable<void> FakeGoogleServer::generate(const rt::HttpServerRequest& request, rt::ResponseWriter& writer) {
  rt::Value body = queue_.record(request);
  const std::string& call = request.path_param("call");
  const std::size_t colon = call.rfind(':');
  const std::string model = colon == std::string::npos ? call : call.substr(0, colon);
  const std::string method = colon == std::string::npos ? "" : call.substr(colon + 1);
  if (method != "generateContent" && method != "streamGenerateContent") {
    const std::string message = "unknown method '" + method + "'";
    co_await send_error(writer, 404, message);
    co_return;
  }
  const bool streamed = method == "streamGenerateContent";
  if (streamed && request.query_param("alt").value_or("") != "sse") {
    co_await send_error(writer, 400, "this fake streams with alt=sse only");
    co_return;
  }
  if (!api_key_.empty() && request.headers.get("x-goog-api-key").value_or("") != api_key_) {
    co_await send_error(writer, 400, "API key not valid. Please pass a valid API key.");
    co_return;
  }
  if (!body.is_map() || !body.get("contents").is_list()) {
    co_await send_error(writer, 400, "the body needs 'contents'");
    co_return;
  }
  std::optional<ProviderReply> queued = queue_.next();
  if (!queued) {
    co_await send_error(writer, 500, "fake Google server: no scripted reply");
    co_return;
  }
  if (queued->raw_body) {
    rt::Headers raw_headers{{"Content-Type", queued->raw_content_type}};
    co_await writer.start(200, raw_headers);
    co_await writer.write(*queued->raw_body);
    co_return;
  }
  const ScriptedReply& reply = queued->reply;
  if (reply.status != 200) {
    co_await send_error(writer, reply.status, reply.error_message);
    co_return;
  }

  const rt::Value model_version(model);
  const ScriptedUsage usage = usage_for(reply, body);
  if (!streamed) {
    rt::List parts;
    if (!reply.content.empty()) parts.push_back(rt::make_map({{"text", reply.content}}));
    for (const ScriptedToolCall& tool_call : reply.tool_calls) parts.push_back(function_call_part(tool_call));
    const std::string finish = reply.finish_reason.value_or("STOP");
    const std::string text = wire_json(chunk(std::move(parts), model_version, usage, &finish));
    rt::Headers json_headers{{"Content-Type", "application/json; charset=UTF-8"}};
    co_await writer.start(200, json_headers);
    if (reply.drop_after) {
      co_await writer.write(std::string_view(text).substr(0, text.size() / 2));
      drop_connection();
    }
    co_await writer.write(text);
    co_return;
  }

  rt::Headers sse_headers{{"Content-Type", "text/event-stream"}};
  co_await writer.start(200, sse_headers);
  const std::vector<rt::Value> chunks = stream_chunks(reply, model_version, usage);
  for (std::size_t sent = 0; sent < chunks.size(); ++sent) {
    if (queued->error_event_after && sent == *queued->error_event_after) {
      const std::string error = "data: " + wire_json(error_body(queued->error_status, queued->error_message)) + "\r\n\r\n";
      co_await writer.write(error);
      co_return;
    }
    if (reply.drop_after && sent == *reply.drop_after) drop_connection();
    const std::string event = "data: " + wire_json(chunks[sent]) + "\r\n\r\n";
    co_await writer.write(event);
  }
}

}  // namespace ornil::fakes
