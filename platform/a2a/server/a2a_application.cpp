#include "platform/a2a/server/a2a_application.hpp"

#include "platform/a2a/types/a2a_request.hpp"
#include "platform/a2a/types/jsonrpc.hpp"
#include "runtime/json.hpp"
#include "runtime/logging.hpp"
#include "runtime/sse.hpp"

namespace a2a {
namespace {

rt::logging::Logger& logger() { return rt::logging::get_logger("a2a.server"); }

std::string to_json_text(const rt::Value& value) {
  rt::JsonDumpOptions options;
  options.separators = rt::JsonSeparators::compact();
  options.ensure_ascii = false;
  return rt::dump_json(value, options);
}

rt::HttpResponse json_reply(int status, const rt::Value& body) {
  rt::Headers headers;
  headers.set("Content-Type", "application/json");
  return rt::HttpResponse(status, "", std::move(headers), to_json_text(body));
}

rt::Value error_reply(const rt::Value& id, JsonRpcError error) {
  return JsonRpcErrorResponse{id, std::move(error)}.to_json_value();
}

rt::Value success_reply(const rt::Value& id, rt::Value result) {
  return JsonRpcSuccessResponse{id, std::move(result)}.to_json_value();
}

// The reply for the error being handled: a ServerError as it says, anything else as an internal
// error whose text stays in the log.
rt::Value reply_for_current_error(const rt::Value& id) {
  std::exception_ptr error = rt::current_ordinary_error();
  try {
    std::rethrow_exception(error);
  } catch (const ServerError& e) {
    return error_reply(id, e.error());
  } catch (...) {
    logger().exception("A2A request failed");
    return error_reply(id, make_error(ErrorCode::INTERNAL_ERROR));
  }
}

bool declared_as_json(const rt::HttpServerRequest& request) {
  std::optional<std::string> type = request.headers.get("Content-Type");
  if (!type) return true;  // a body sent without a type is read as what it must be
  std::string_view media(*type);
  media = media.substr(0, media.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  return rt::iequals(media, "application/json");
}

bool is_streaming(Method method) { return method == Method::MESSAGE_STREAM || method == Method::TASKS_RESUBSCRIBE; }

rt::Awaitable<rt::Value> answer(DefaultRequestHandler& handler, const A2ARequest& request) {
  switch (request.method) {
    case Method::MESSAGE_SEND: {
      SendMessageResult result = co_await handler.on_message_send(std::get<MessageSendParams>(request.params));
      co_return std::visit([](const auto& r) { return r.to_json_value(); }, result);
    }
    case Method::TASKS_GET:
      co_return (co_await handler.on_get_task(std::get<TaskQueryParams>(request.params))).to_json_value();
    case Method::TASKS_CANCEL:
      co_return (co_await handler.on_cancel_task(std::get<TaskIdParams>(request.params))).to_json_value();
    default:
      throw ServerError(ErrorCode::PUSH_NOTIFICATION_NOT_SUPPORTED);
  }
}

rt::Awaitable<void> write_event(rt::ResponseWriter& writer, const rt::Value& reply) {
  rt::SseEvent event;
  event.data = to_json_text(reply);
  co_await writer.write(rt::format_sse_event(event));
}

rt::Awaitable<void> serve_stream(DefaultRequestHandler& handler, const A2ARequest& request, rt::ResponseWriter& writer) {
  std::optional<rt::AsyncStream<Event>> events;
  if (request.method == Method::MESSAGE_STREAM)
    events.emplace(handler.on_message_send_stream(std::get<MessageSendParams>(request.params)));
  else
    events.emplace(handler.on_resubscribe_to_task(std::get<TaskIdParams>(request.params)));

  std::optional<Event> first;
  std::optional<rt::Value> refusal;
  try {
    first = co_await events->next();
  } catch (...) {
    refusal = reply_for_current_error(request.id);
  }
  if (refusal) {
    rt::Headers headers;
    headers.set("Content-Type", "application/json");
    co_await writer.start(200, std::move(headers));
    co_await writer.write(to_json_text(*refusal));
    co_return;
  }

  rt::Headers headers;
  headers.set("Content-Type", "text/event-stream");
  headers.set("Cache-Control", "no-cache");
  co_await writer.start(200, std::move(headers));
  std::optional<Event> event = std::move(first);
  while (event) {
    co_await write_event(writer, success_reply(request.id, event_to_json_value(*event)));
    std::optional<rt::Value> failure;
    try {
      event = co_await events->next();
    } catch (...) {
      failure = reply_for_current_error(request.id);
    }
    if (failure) {
      co_await write_event(writer, *failure);
      co_return;
    }
  }
}

}  // namespace

A2AApplication::A2AApplication(AgentCard agent_card, std::shared_ptr<DefaultRequestHandler> handler, std::string rpc_path)
    : card_(std::make_shared<const AgentCard>(std::move(agent_card))),
      handler_(std::move(handler)),
      rpc_path_(std::move(rpc_path)) {}

void A2AApplication::add_routes(rt::HttpServer& server) const {
  auto card_route = [card = card_](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
    co_return json_reply(200, card->to_json_value());
  };
  server.route("GET", std::string(AGENT_CARD_PATH), card_route);
  server.route("GET", std::string(AGENT_CARD_PATH_NEW), card_route);

  server.route_stream("POST", rpc_path_,
                      [handler = handler_](const rt::HttpServerRequest& http, rt::ResponseWriter& writer) -> rt::Awaitable<void> {
    if (!declared_as_json(http)) {
      JsonRpcError error = make_error(ErrorCode::INVALID_REQUEST);
      error.message = "Content-Type must be application/json";
      rt::HttpResponse reply = json_reply(415, error_reply(rt::Value(), std::move(error)));
      co_await writer.start(reply.status, reply.headers);
      co_await writer.write(reply.body);
      co_return;
    }
    ParsedRequest parsed = parse_request(http.body);
    std::optional<rt::Value> reply;
    if (auto* refused = std::get_if<JsonRpcErrorResponse>(&parsed)) {
      reply = refused->to_json_value();
    } else {
      const A2ARequest& request = std::get<A2ARequest>(parsed);
      if (is_streaming(request.method)) {
        co_await serve_stream(*handler, request, writer);
        co_return;
      }
      try {
        reply = success_reply(request.id, co_await answer(*handler, request));
      } catch (...) {
        reply = reply_for_current_error(request.id);
      }
    }
    rt::HttpResponse response = json_reply(200, *reply);
    co_await writer.start(response.status, response.headers);
    co_await writer.write(response.body);
  });
}

}  // namespace a2a
