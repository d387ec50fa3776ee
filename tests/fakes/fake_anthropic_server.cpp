#include "tests/fakes/fake_anthropic_server.hpp"

#include "runtime/sse.hpp"
#include "runtime/uuid.hpp"

namespace ornil::fakes {

namespace asio = boost::asio;

namespace {

std::string error_type(int status) {
  switch (status) {
    case 400: return "invalid_request_error";
    case 401: return "authentication_error";
    case 403: return "permission_error";
    case 404: return "not_found_error";
    case 413: return "request_too_large";
    case 429: return "rate_limit_error";
    case 529: return "overloaded_error";
    default: return "api_error";
  }
}

rt::Value error_body(int status, const std::string& message) {
  return rt::make_map({{"type", "error"}, {"error", rt::make_map({{"type", error_type(status)}, {"message", message}})}});
}

std::string stop_reason(const ScriptedReply& reply) {
  if (reply.finish_reason) return *reply.finish_reason;
  return reply.tool_calls.empty() ? "end_turn" : "tool_use";
}

std::string sse(const std::string& name, const rt::Value& data) {
  return rt::format_sse_event(rt::SseEvent{name, wire_json(data), {}, std::nullopt});
}

// The events of one streamed message, in order.
std::vector<std::string> stream_events(const ScriptedReply& reply, const std::string& id, const rt::Value& model,
                                       const ScriptedUsage& usage) {
  std::vector<std::string> events;
  rt::Value message = rt::make_map({{"id", id}, {"type", "message"}, {"role", "assistant"}, {"content", rt::make_list()},
                                    {"model", model}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                    {"usage", rt::make_map({{"input_tokens", usage.prompt_tokens}, {"output_tokens", 1}})}});
  events.push_back(sse("message_start", rt::make_map({{"type", "message_start"}, {"message", message}})));
  std::int64_t index = 0;
  if (!reply.content.empty() || !reply.pieces.empty()) {
    rt::Value block = rt::make_map({{"type", "text"}, {"text", ""}});
    events.push_back(sse("content_block_start",
                         rt::make_map({{"type", "content_block_start"}, {"index", index}, {"content_block", block}})));
    events.push_back(sse("ping", rt::make_map({{"type", "ping"}})));
    for (const std::string& piece : content_pieces(reply)) {
      rt::Value delta = rt::make_map({{"type", "text_delta"}, {"text", piece}});
      events.push_back(
          sse("content_block_delta", rt::make_map({{"type", "content_block_delta"}, {"index", index}, {"delta", delta}})));
    }
    events.push_back(sse("content_block_stop", rt::make_map({{"type", "content_block_stop"}, {"index", index}})));
    ++index;
  }
  for (const ScriptedToolCall& call : reply.tool_calls) {
    rt::Value block = rt::make_map({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", rt::make_map()}});
    events.push_back(sse("content_block_start",
                         rt::make_map({{"type", "content_block_start"}, {"index", index}, {"content_block", block}})));
    for (const std::string& piece : argument_pieces(call.arguments)) {
      rt::Value delta = rt::make_map({{"type", "input_json_delta"}, {"partial_json", piece}});
      events.push_back(
          sse("content_block_delta", rt::make_map({{"type", "content_block_delta"}, {"index", index}, {"delta", delta}})));
    }
    events.push_back(sse("content_block_stop", rt::make_map({{"type", "content_block_stop"}, {"index", index}})));
    ++index;
  }
  rt::Value delta = rt::make_map({{"stop_reason", stop_reason(reply)}, {"stop_sequence", nullptr}});
  events.push_back(sse("message_delta", rt::make_map({{"type", "message_delta"}, {"delta", delta},
                                                      {"usage", rt::make_map({{"output_tokens", usage.completion_tokens}})}})));
  events.push_back(sse("message_stop", rt::make_map({{"type", "message_stop"}})));
  return events;
}

rt::Value message_body(const ScriptedReply& reply, const std::string& id, const rt::Value& model,
                       const ScriptedUsage& usage) {
  rt::List content;
  if (!reply.content.empty()) content.push_back(rt::make_map({{"type", "text"}, {"text", reply.content}}));
  for (const ScriptedToolCall& call : reply.tool_calls)
    content.push_back(rt::make_map(
        {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", arguments_value(call.arguments)}}));
  return rt::make_map({{"id", id}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                       {"content", rt::Value(std::move(content))}, {"stop_reason", stop_reason(reply)},
                       {"stop_sequence", nullptr},
                       {"usage", rt::make_map({{"input_tokens", usage.prompt_tokens},
                                               {"output_tokens", usage.completion_tokens}})}});
}

asio::awaitable<void> send_error(rt::ResponseWriter& writer, int status, std::string_view message) {
  rt::Headers headers{{"Content-Type", "application/json"}};
  const std::string body = wire_json(error_body(status, std::string(message)));
  co_await writer.start(status, headers);
  co_await writer.write(body);
}

}  // namespace

FakeAnthropicServer::FakeAnthropicServer(asio::any_io_executor executor, rt::HttpServerOptions options)
    : host_(options.host), server_(std::move(executor), options) {
  server_.route_stream("POST", "/v1/messages",
                       [this](const rt::HttpServerRequest& r, rt::ResponseWriter& w) { return messages(r, w); });
}

std::string FakeAnthropicServer::base_url() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(server_.port());
}

void FakeAnthropicServer::push_stream_error(ScriptedReply reply, std::size_t after, int status, std::string message) {
  ProviderReply queued;
  queued.reply = std::move(reply);
  queued.error_event_after = after;
  queued.error_status = status;
  queued.error_message = std::move(message);
  queue_.push(std::move(queued));
}

void FakeAnthropicServer::push_raw(std::string body, std::string content_type) {
  ProviderReply queued;
  queued.raw_body = std::move(body);
  queued.raw_content_type = std::move(content_type);
  queue_.push(std::move(queued));
}

asio::awaitable<void> FakeAnthropicServer::messages(const rt::HttpServerRequest& request, rt::ResponseWriter& writer) {
  rt::Value body = queue_.record(request);
  rt::Headers json_headers{{"Content-Type", "application/json"}};
  if (!request.headers.contains("anthropic-version")) {
    co_await send_error(writer, 400, "anthropic-version: header is required");
    co_return;
  }
  if (!api_key_.empty() && request.headers.get("x-api-key").value_or("") != api_key_) {
    co_await send_error(writer, 401, "invalid x-api-key");
    co_return;
  }
  if (!body.is_map() || !body.get("messages").is_list() || !body.get("max_tokens").is_int()) {
    co_await send_error(writer, 400, "the body needs 'messages' and 'max_tokens'");
    co_return;
  }
  std::optional<ProviderReply> queued = queue_.next();
  if (!queued) {
    co_await send_error(writer, 500, "fake Anthropic server: no scripted reply");
    co_return;
  }
  if (queued->raw_body) {
    rt::Headers raw_headers{{"Content-Type", queued->raw_content_type}};
    co_await writer.start(200, raw_headers);
    co_await writer.write(*queued->raw_body);
    co_return;
  }
  const ScriptedReply& reply = queued->reply;
  const bool streamed = body.get("stream", false).truthy();
  if (reply.status != 200) {
    co_await send_error(writer, reply.status, reply.error_message);
    co_return;
  }

  const std::string id = "msg_" + rt::Uuid::random4().hex().substr(0, 24);
  const rt::Value model = body.get("model");
  const ScriptedUsage usage = usage_for(reply, body);
  if (!streamed) {
    const std::string text = wire_json(message_body(reply, id, model, usage));
    co_await writer.start(200, json_headers);
    if (reply.drop_after) {
      co_await writer.write(std::string_view(text).substr(0, text.size() / 2));
      drop_connection();
    }
    co_await writer.write(text);
    co_return;
  }

  rt::Headers sse_headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  co_await writer.start(200, sse_headers);
  const std::vector<std::string> events = stream_events(reply, id, model, usage);
  for (std::size_t sent = 0; sent < events.size(); ++sent) {
    if (queued->error_event_after && sent == *queued->error_event_after) {
      const std::string error = sse("error", error_body(queued->error_status, queued->error_message));
      co_await writer.write(error);
      co_return;
    }
    if (reply.drop_after && sent == *reply.drop_after) drop_connection();
    co_await writer.write(events[sent]);
  }
}

}  // namespace ornil::fakes
