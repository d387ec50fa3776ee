#include "platform/mcp/transports/streamable_http_transport.hpp"

#include <algorithm>
#include <vector>

#include "platform/mcp/transports/detail/exchange_failure.hpp"
#include "platform/mcp/transports/detail/incoming.hpp"
#include "platform/mcp/transports/detail/seconds.hpp"
#include "platform/mcp/types/framing.hpp"
#include "platform/mcp/types/methods.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/sse_reader.hpp"
#include "runtime/http/url.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace logging = rt::logging;

logging::Logger& streamable_http_logger() { return logging::get_logger("mcp.streamable_http"); }

// A POST's answer may begin only when the tool has finished, so the read limit is the long one. Every
// connection the transport may hold at once is kept for the next message.
rt::HttpClientOptions streamable_http_client_options(const HttpServerConfig& config) {
  rt::HttpClientOptions options;
  options.connect_timeout = detail::millis(config.timeout);
  options.read_timeout = detail::millis(config.sse_read_timeout);
  options.max_idle_per_host = config.max_connections;
  return options;
}

// After its response, an event stream is read only to its end, so that its connection can serve the
// next message; one more message ends the reading there (the caller then drops the connection).
rt::Awaitable<void> read_to_end(rt::SseReader& events) {
  while (auto event = co_await events.next())
    if (!event->data.empty()) co_return;
}

}  // namespace

struct StreamableHttpTransport::State {
  explicit State(HttpServerConfig c)
      : config(std::move(c)),
        client(streamable_http_client_options(config)),
        connections(config.max_connections) {}

  // The event stream that answers one request, read by a task of its own.
  struct Reading {
    RequestId id;
    rt::Task<bool> task;
  };

  HttpServerConfig config;
  rt::HttpClient client;
  // A permit for each POST and its answer: at most max_connections at once.
  rt::Semaphore connections;
  detail::Incoming incoming;
  std::optional<std::string> session_id;
  std::optional<std::string> protocol_version;
  std::optional<RequestId> initialize_id;
  std::vector<Reading> streams;  // the event streams still being read, pruned as more begin
  bool closed = false;
  rt::Event ended;  // the server expired the session, or close()

  rt::Headers headers_for(std::string_view accept) const {
    rt::Headers h = config.headers;
    h.set("Accept", accept);
    if (session_id) h.set("Mcp-Session-Id", *session_id);
    if (protocol_version) h.set("MCP-Protocol-Version", *protocol_version);
    return h;
  }

  // Queues what the server sent; true when it held the response to `awaited` (or word of its loss).
  // Each message waits for room in the queue: an event stream is not read meanwhile, so a server
  // that sends faster than the session takes its messages is held back by the connection.
  rt::Awaitable<bool> take(ReceivedMessages received, RequestId awaited) {
    bool answered = false;
    for (const JsonRpcMessage& message : received.messages) {
      // The negotiated version goes on every later request, so note it as the answer passes by.
      if (const auto* response = std::get_if<JsonRpcResponse>(&message);
          response && initialize_id && response->id == *initialize_id) {
        if (const rt::Value* version = response->result.find("protocolVersion");
            version && version->is_text())
          protocol_version = version->as_text();
      }
      if (responds_to(message, awaited)) answered = true;
    }
    for (const LostResponse& lost : received.lost_responses)
      if (lost.id == awaited) answered = true;
    if (!received.problems.empty())
      streamable_http_logger().warning("Skipped a message from the server: %s", received.problem_summary());
    co_await incoming.take(std::move(received));
    co_return answered;
  }

  static bool responds_to(const JsonRpcMessage& message, const RequestId& id) {
    if (const auto* response = std::get_if<JsonRpcResponse>(&message)) return response->id == id;
    if (const auto* error = std::get_if<JsonRpcError>(&message)) return error->id == id;
    return false;
  }

  // A request's answer ended without its response, which can then come no other way: the request
  // fails now rather than at its time-out.
  rt::Awaitable<void> lose(RequestId id, std::string why) {
    LostResponse lost{std::move(id), std::move(why)};
    co_await incoming.lose(std::move(lost));
  }

  // Reads the event stream that answers `request_id` up to its response, then to its end within the
  // time-out (what comes after the response is dropped); abandon() or close() cancels it sooner.
  // Its connection, and the permit for it, go when it ends.
  static rt::Awaitable<bool> read_events(std::shared_ptr<State> self, rt::HttpResponseStream stream,
                                         RequestId request_id, rt::Semaphore::Permit permit) {
    (void)permit;  // held until the stream is done with
    rt::SseReader events(std::move(stream), self->client.options().max_body_size);
    bool answered = false;
    std::string why = "the event stream ended before it";
    try {
      while (!answered) {
        std::optional<rt::SseEvent> event = co_await events.next();
        if (!event) break;
        if (event->event != "message" || event->data.empty()) continue;
        ReceivedMessages received = parse_messages(event->data);
        answered = co_await self->take(std::move(received), request_id);
      }
    } catch (...) {
      why = "the event stream broke: " + rt::error_text(rt::current_ordinary_error());
    }
    if (!answered) {
      if (!self->closed) co_await self->lose(request_id, std::move(why));
      co_return true;
    }
    try {
      co_await rt::wait_for(read_to_end(events), self->config.timeout);
    } catch (...) {
      (void)rt::current_ordinary_error();  // the connection is not kept: that is all
    }
    co_return true;
  }

  void expire() {
    auto error = std::make_exception_ptr(rt::ConnectionError("The MCP session has expired (HTTP 404)"));
    incoming.close(error);
    ended.set();
    std::rethrow_exception(error);
  }
};

rt::Awaitable<std::shared_ptr<StreamableHttpTransport>> StreamableHttpTransport::open(
    HttpServerConfig config) {
  (void)rt::parse_http_url(config.url);
  check_http_server_config(config);
  co_return std::make_shared<StreamableHttpTransport>(std::make_shared<State>(std::move(config)));
}

StreamableHttpTransport::~StreamableHttpTransport() {
  for (auto& reading : state_->streams) reading.task.cancel();
}

const std::optional<std::string>& StreamableHttpTransport::session_id() const noexcept {
  return state_->session_id;
}

rt::Awaitable<void> StreamableHttpTransport::send(JsonRpcMessage message) {
  auto state = state_;
  if (state->closed || state->incoming.closed()) throw rt::ConnectionError("Connection closed");
  rt::Semaphore::Permit permit = co_await state->connections.scoped();  // our turn for a connection
  if (state->closed || state->incoming.closed()) throw rt::ConnectionError("Connection closed");
  const auto* request = std::get_if<JsonRpcRequest>(&message);
  if (request && request->method == method::INITIALIZE) state->initialize_id = request->id;
  rt::Headers headers = state->headers_for("application/json, text/event-stream");
  headers.set("Content-Type", "application/json");
  const bool had_session = state->session_id.has_value();
  rt::HttpRequest post("POST", state->config.url, std::move(headers), serialize_message(message));

  std::optional<rt::HttpResponseStream> response;
  try {
    response.emplace(co_await state->client.stream(std::move(post)));
  } catch (...) {
    throw detail::exchange_failure("Could not reach the MCP server: ", rt::current_ordinary_error(),
                                   state->config.max_connections);
  }
  if (auto id = response->headers().get("Mcp-Session-Id")) state->session_id = *id;
  const int status = response->status();
  if (status == 404 && had_session) {
    (void)co_await response->read_all();
    state->expire();
  }
  if (status >= 300) {
    (void)co_await response->read_all();
    throw rt::ConnectionError("The MCP server refused the message: HTTP " + std::to_string(status) +
                              detail::redirect_text(status, response->headers()));
  }
  if (status == 202 || !request) {
    (void)co_await response->read_all();
    // A request must be answered with its response; nothing else would ever bring it.
    if (request) {
      std::string why = "the server accepted the request without answering it (HTTP 202)";
      co_await state->lose(request->id, std::move(why));
    }
    co_return;
  }
  if (rt::has_media_type(response->headers(), "text/event-stream")) {
    std::erase_if(state->streams, [](const State::Reading& reading) { return reading.task.done(); });
    rt::Task<bool> task =
        rt::spawn(State::read_events(state, std::move(*response), request->id, std::move(permit)));
    state->streams.push_back(State::Reading{request->id, std::move(task)});
  } else if (rt::has_media_type(response->headers(), "application/json")) {
    std::string body = co_await response->read_all();
    ReceivedMessages received = parse_messages(body);
    std::string why = received.problems.empty() ? "the JSON body held none" : received.problems.front();
    const bool answered = co_await state->take(std::move(received), request->id);
    if (!answered) co_await state->lose(request->id, std::move(why));
  } else {
    throw rt::ConnectionError("The MCP server answered with an unexpected content type");
  }
}

rt::Awaitable<std::optional<JsonRpcMessage>> StreamableHttpTransport::receive() {
  auto state = state_;
  co_return co_await state->incoming.receive();
}

rt::Awaitable<void> StreamableHttpTransport::close() {
  auto state = state_;
  if (state->closed) co_return;
  state->closed = true;
  for (auto& reading : state->streams) reading.task.cancel();
  state->streams.clear();
  if (state->session_id && !state->incoming.closed()) {
    // Tell the server it may forget the session; a server that does not allow it answers 405.
    rt::HttpRequest del("DELETE", state->config.url,
                        state->headers_for("application/json, text/event-stream"), std::string());
    try {
      rt::HttpResponse r = co_await state->client.request(std::move(del));
      streamable_http_logger().debug("Session ended with HTTP %d", static_cast<int64_t>(r.status));
    } catch (...) {
      streamable_http_logger().debug("Could not end the session: %s",
                                     rt::error_text(rt::current_ordinary_error()));
    }
  }
  state->incoming.close();
  state->ended.set();
  state->client.close_idle();
}

void StreamableHttpTransport::abandon(const RequestId& id) noexcept {
  std::erase_if(state_->streams, [&id](State::Reading& reading) {
    if (reading.id != id) return reading.task.done();
    reading.task.cancel();
    return true;
  });
}

bool StreamableHttpTransport::ended() const noexcept { return state_->ended.is_set(); }

rt::Awaitable<void> StreamableHttpTransport::wait_ended() {
  auto state = state_;
  co_await state->ended.wait();
}

}  // namespace ornil::mcp
