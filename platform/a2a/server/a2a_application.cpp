#include "platform/a2a/server/a2a_application.hpp"

#include "platform/a2a/server/task_text.hpp"
#include "platform/a2a/types/a2a_request.hpp"
#include "platform/a2a/types/jsonrpc.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/http/parse_body.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace ornil::a2a {
namespace {

rt::logging::Logger& logger() { return rt::logging::get_logger("a2a.server"); }

std::string to_json_text(const rt::Value& value) { return rt::dump_json(value, rt::JsonDumpOptions::wire()); }

rt::HttpResponse json_reply(int status, const rt::Value& body) {
  rt::Headers headers;
  headers.set("Content-Type", "application/json");
  return rt::HttpResponse(status, "", std::move(headers), to_json_text(body));
}

rt::Value error_reply(const rt::Value& id, JsonRpcError error) {
  return JsonRpcErrorResponse{id, std::move(error)}.to_value();
}

// How long a client refused because the server is busy is asked to wait before it tries again.
constexpr const char* kBusyRetryAfterSeconds = "5";

// The error reply for a request, and whether it says the server is busy (ServerBusyError), which
// goes out with 503 and Retry-After rather than 200.
struct ErrorReply {
  rt::Value reply;
  bool busy = false;
};

// The reply for the error being handled: a ServerError as it says, anything else as an internal
// error whose text stays in the log.
ErrorReply reply_for_current_error(const rt::Value& id) {
  std::exception_ptr error = rt::current_ordinary_error();
  try {
    std::rethrow_exception(error);
  } catch (const ServerBusyError& e) {
    return {error_reply(id, e.error()), true};
  } catch (const ServerError& e) {
    return {error_reply(id, e.error())};
  } catch (...) {
    logger().exception("A2A request failed");
    return {error_reply(id, make_error(ErrorCode::INTERNAL_ERROR))};
  }
}

// The reply carrying the task, written on a worker when the task is long (task_text.hpp).
rt::Awaitable<std::string> task_reply(const rt::Value& id, std::shared_ptr<const Task> task) {
  auto write = [id, task] { return success_response_json(id, *task); };
  co_return co_await write_task_text(task, std::move(write));
}

// The reply's JSON text.
rt::Awaitable<std::string> answer(DefaultRequestHandler& handler, A2ARequest& request) {
  switch (request.method) {
    case Method::MESSAGE_SEND: {
      SendMessageResult result =
          co_await handler.on_message_send(std::move(std::get<MessageSendParams>(request.params)));
      if (const auto* message = std::get_if<Message>(&result))
        co_return success_response_json(request.id, *message);
      co_return co_await task_reply(request.id, std::move(std::get<std::shared_ptr<const Task>>(result)));
    }
    case Method::TASKS_GET: {
      std::shared_ptr<const Task> task =
          co_await handler.on_get_task(std::get<TaskQueryParams>(request.params));
      co_return co_await task_reply(request.id, std::move(task));
    }
    case Method::TASKS_CANCEL: {
      Task task = co_await handler.on_cancel_task(std::get<TaskIdParams>(request.params));
      co_return success_response_json(request.id, task);
    }
    default: throw ServerError(ErrorCode::PUSH_NOTIFICATION_NOT_SUPPORTED);
  }
}

// `headers` go out beside its Content-Type.
rt::Awaitable<void> write_json(rt::ResponseWriter& writer, int status, std::string text,
                               rt::Headers headers = {}) {
  headers.set("Content-Type", "application/json");
  co_await writer.reply(status, std::move(headers), text);
}

rt::Awaitable<void> write_error(rt::ResponseWriter& writer, ErrorReply error) {
  rt::Headers headers;
  if (error.busy) headers.set("Retry-After", kBusyRetryAfterSeconds);
  co_await write_json(writer, error.busy ? 503 : 200, to_json_text(error.reply), std::move(headers));
}

rt::Awaitable<void> serve_call(DefaultRequestHandler& handler, A2ARequest request,
                               rt::ResponseWriter& writer) {
  std::string text;
  std::optional<ErrorReply> error;
  try {
    text = co_await answer(handler, request);
  } catch (...) {
    error = reply_for_current_error(request.id);
  }
  if (error)
    co_await write_error(writer, std::move(*error));
  else
    co_await write_json(writer, 200, std::move(text));
}

// The head goes out with the first event.
void start_event_stream(rt::ResponseWriter& writer) {
  rt::Headers headers;
  headers.set("Content-Type", "text/event-stream");
  headers.set("Cache-Control", "no-cache");
  writer.prepare(200, std::move(headers));
}

std::string sse_frame(std::string json) {
  rt::SseEvent event;
  event.data = std::move(json);
  return rt::format_sse_event(event);
}

std::string sse_frame(const rt::Value& reply) { return sse_frame(to_json_text(reply)); }

// The reply to a streamed call that fails before its first event: one event holding the error,
// when the agent declares streaming (the client asked for a stream and reads one), else a plain
// JSON reply.
rt::Awaitable<void> refuse_stream(rt::ResponseWriter& writer, rt::Value reply, bool as_event) {
  if (!as_event) {
    co_await write_json(writer, 200, to_json_text(reply));
    co_return;
  }
  const std::string event = sse_frame(reply);
  start_event_stream(writer);
  co_await writer.finish(event);
}

// The most frame text one write sends, when that many wait: a client that keeps up gets a burst of
// events in a few writes rather than one write each, which could never catch up with a run making
// them faster than the loop turns.
constexpr std::size_t kWriteBatchBytes = 1024 * 1024;

// Appends the frames of the events the subscription has now (it has one, after wait()), up to
// kWriteBatchBytes, and the last one's when the stream ends.
void take_frames(Subscription& events, const rt::Value& id, std::string& text) {
  do {
    std::shared_ptr<const RunEvent> event = events.take();
    if (!event) return;
    // An event JSON cannot write ends the stream with an error, as any other failure does.
    text +=
        sse_frame(event->json.empty()
                      ? std::visit([&](const auto& e) { return success_response_json(id, e); }, *event->event)
                      : success_response_json(id, event->json));
  } while (!events.ended() && text.size() < kWriteBatchBytes && events.ready());
}

// Serves a message/stream or tasks/resubscribe call. This frame waits as long as the stream stays
// open, so it holds no event or reply of its own while it waits. An error is the stream's last event;
// a server too busy to start the run answers 503 before any.
rt::Awaitable<void> serve_stream(rt::Awaitable<Subscription> opening, rt::Value id, bool errors_as_events,
                                 rt::ResponseWriter& writer) {
  std::optional<Subscription> events;
  std::string text;  // what to write next
  for (;;) {
    std::optional<ErrorReply> error;
    try {
      if (!events) events.emplace(co_await std::move(opening));
      co_await events->wait();
      take_frames(*events, id, text);
    } catch (...) {
      error = reply_for_current_error(id);
    }
    // Refused before any event: by a server too busy to start the run (503), or by an agent that
    // does not declare streaming (a plain reply).
    if (error && !writer.started() && text.empty() && (error->busy || !errors_as_events)) {
      co_await write_error(writer, std::move(*error));
      co_return;
    }
    const bool failed = error.has_value();
    if (failed) text += sse_frame(error->reply);
    if (!writer.started()) start_event_stream(writer);
    // The last events go out with the end of the body.
    if (failed || events->ended()) {
      co_await writer.finish(text);
      co_return;
    }
    co_await writer.write(text);
    std::string().swap(text);
  }
}

bool is_streamed(Method method) {
  return method == Method::MESSAGE_STREAM || method == Method::TASKS_RESUBSCRIBE;
}

// A request body as read: the request or its refusal, and the method once it was read. No request
// at all for JSON that would take more memory than a body of its size may.
struct ReadBody {
  std::optional<ParsedRequest> parsed;
  std::optional<Method> method;
};

ReadBody read_body(std::string_view body) {
  ReadBody read;
  try {
    read.parsed.emplace(parse_request(body, &read.method));
  } catch (const rt::JsonTooLargeError&) {
    // answered as a body too large
  }
  return read;
}

// Not a coroutine itself: only what the answer needs goes on in the awaitable it gives.
rt::Awaitable<void> answer_body(DefaultRequestHandler& handler, bool streaming, ReadBody read,
                                rt::ResponseWriter& writer) {
  if (!read.parsed) {
    JsonRpcError error = make_error(ErrorCode::INVALID_REQUEST);
    error.message = "Request payload too large: its JSON would take more memory than a body of its size may";
    return write_json(writer, 413, to_json_text(error_reply(rt::Value(), std::move(error))));
  }
  if (auto* refused = std::get_if<JsonRpcErrorResponse>(&*read.parsed))
    return refuse_stream(writer, refused->to_value(), streaming && read.method && is_streamed(*read.method));
  A2ARequest& request = std::get<A2ARequest>(*read.parsed);
  switch (request.method) {
    case Method::MESSAGE_STREAM:
      return serve_stream(
          handler.subscribe_message_stream(std::move(std::get<MessageSendParams>(request.params))),
          std::move(request.id), streaming, writer);
    case Method::TASKS_RESUBSCRIBE:
      return serve_stream(handler.subscribe_task(std::move(std::get<TaskIdParams>(request.params))),
                          std::move(request.id), streaming, writer);
    default: return serve_call(handler, std::move(request), writer);
  }
}

// A large body is read off the loop, so the server's other connections go on meanwhile.
rt::Awaitable<void> answer_large_body(std::shared_ptr<DefaultRequestHandler> handler, bool streaming,
                                      const rt::HttpServerRequest& http, rt::ResponseWriter& writer) {
  ReadBody read = co_await rt::parse_body(http.body, read_body);
  co_await answer_body(*handler, streaming, std::move(read), writer);
}

}  // namespace

A2AApplication::A2AApplication(AgentCard agent_card, std::shared_ptr<DefaultRequestHandler> handler,
                               std::string rpc_path)
    : card_(std::make_shared<const AgentCard>(std::move(agent_card))),
      handler_(std::move(handler)),
      rpc_path_(std::move(rpc_path)) {
  check_publishable(*card_);
  if (!handler_) throw rt::ValueError("A2AApplication needs a request handler");
}

void A2AApplication::add_routes(rt::HttpServer& server) const { routes().install(server); }

rt::Routes A2AApplication::routes() const {
  rt::Routes routes;
  auto card_route = [card = card_](const rt::HttpServerRequest&) -> rt::Awaitable<rt::HttpResponse> {
    co_return json_reply(200, card->to_value());
  };
  routes.add("GET", std::string(AGENT_CARD_PATH), card_route);
  routes.add("GET", std::string(AGENT_CARD_PATH_NEW), card_route);

  // Not a coroutine itself: a small request is read here, and only what the answer needs goes on.
  routes.add_stream(
      "POST", rpc_path_,
      [handler = handler_, streaming = card_->capabilities.streaming.value_or(false)](
          const rt::HttpServerRequest& http, rt::ResponseWriter& writer) -> rt::Awaitable<void> {
        // A web page can send another type (or none) without the browser asking the server first.
        if (!rt::has_media_type(http.headers, "application/json")) {
          JsonRpcError error = make_error(ErrorCode::INVALID_REQUEST);
          error.message = "Content-Type must be application/json";
          return write_json(writer, 415, to_json_text(error_reply(rt::Value(), std::move(error))));
        }
        if (rt::parses_off_loop(http.body)) return answer_large_body(handler, streaming, http, writer);
        return answer_body(*handler, streaming, read_body(http.body), writer);
      });
  return rt::refusing_foreign_origins(routes);
}

}  // namespace ornil::a2a
