#include "platform/mcp/server/sse_server.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "platform/mcp/server/detail/http_serving.hpp"
#include "platform/mcp/server/detail/session_table.hpp"
#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/transports/memory_transport.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/async/task.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace logging = rt::logging;

logging::Logger& sse_server_logger() { return logging::get_logger("mcp.sse_server"); }

// One client's session: the client end of an in-memory pair whose other end a serve_connection
// task answers. A POST sends into it; the event stream receives from it.
struct SseSession {
  // Called as the session leaves the table, when its stream ends: the requests still running stop.
  void close() {
    if (serving) serving->cancel();
  }

  std::shared_ptr<MemoryTransport> client_end;
  std::optional<rt::Task<void>> serving;
  bool writing = false;  // an event is being written to the stream
  bool answering_ended = false;  // serving ended first and closed the link (which did not fail)
};

using SseSessionTable = detail::SessionTable<SseSession>;

struct SseSessions {
  explicit SseSessions(SseServerOptions options)
      : options(std::move(options)), table(this->options.max_sessions) {}
  std::shared_ptr<const McpServer> server;
  SseServerOptions options;
  SseSessionTable table;
};

// Answers the session's messages until its stream ends. Should the answering end first, by an error
// (serve_connection does not close its connection), the session's link closes: its stream then ends
// rather than stay open with nothing behind it.
rt::Awaitable<void> serve_session(std::shared_ptr<const McpServer> server,
                                  std::shared_ptr<MemoryTransport> server_end,
                                  std::weak_ptr<SseSession> session) {
  std::exception_ptr failure;
  try {
    co_await serve_connection(std::move(server), server_end);
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (!server_end->ended()) {  // not the link's failure, which cuts the stream itself
    if (auto open = session.lock()) open->answering_ended = true;
    co_await server_end->close();
  }
  if (failure) sse_server_logger().warning("An SSE session failed: %s", rt::error_text(failure));
}

// Sends the session's messages down its stream, as message events, until the session ends.
rt::Awaitable<void> forward_messages(std::shared_ptr<SseSession> session, rt::ResponseWriter& writer) {
  for (;;) {
    std::optional<JsonRpcMessage> message;
    try {
      message = co_await session->client_end->receive();
    } catch (...) {
      (void)rt::current_ordinary_error();  // the session failed: the watcher says why
    }
    if (!message) co_return;
    const std::string event = detail::message_event(*message);
    session->writing = true;
    co_await writer.write(event);
    session->writing = false;
  }
}

// A session whose messages piled up past the bound has failed while its stream may be stuck
// writing to a client that does not read: that write is cut, which ends the stream at once.
rt::Awaitable<void> cut_when_failed(std::shared_ptr<SseSession> session, rt::Task<void> forwarding,
                                    std::size_t max_queued_bytes) {
  co_await session->client_end->wait_ended();
  if (session->answering_ended) co_return;  // the stream ends once what is queued has gone
  sse_server_logger().warning("Closed an SSE session: more than %d bytes of messages were waiting in it",
                              static_cast<int64_t>(max_queued_bytes));
  if (session->writing) forwarding.cancel();
}

rt::Awaitable<void> stream_session(std::shared_ptr<SseSessions> sessions, rt::ResponseWriter& writer) {
  auto session = std::make_shared<SseSession>();
  MemoryTransportOptions pair_options;
  pair_options.max_queued_bytes = sessions->options.max_queued_bytes;
  auto [server_end, client_end] = make_memory_transport_pair(pair_options);
  session->client_end = client_end;
  const size_t open_before = sessions->table.size();
  std::optional<std::string> added = sessions->table.add(session);
  if (!added) {
    sse_server_logger().warning("Refused a new SSE session: all %d open sessions are busy",
                                static_cast<int64_t>(open_before));
    const rt::HttpResponse reply = detail::plain_reply(503, "Service Unavailable: too many open sessions");
    co_await detail::write_reply(writer, reply);
    co_return;
  }
  const std::string id = std::move(*added);
  SseSessionTable::Use streaming = sessions->table.use(id);
  session->serving = rt::spawn(serve_session(sessions->server, server_end, session));
  struct End {
    SseSessions* sessions;
    const std::string& id;
    ~End() {
      sessions->table.remove(id);
      sse_server_logger().debug("SSE session ended");
    }
  } end{sessions.get(), id};
  sse_server_logger().debug("SSE session started");

  co_await writer.start(200, detail::event_stream_headers());
  rt::SseEvent endpoint;
  endpoint.event = "endpoint";
  endpoint.data = sessions->options.message_path + "?session_id=" + id;
  const std::string first = rt::format_sse_event(endpoint);
  co_await writer.write(first);
  rt::Task<void> forwarding = rt::spawn(forward_messages(session, writer));
  rt::Task<void> watching =
      rt::spawn(cut_when_failed(session, forwarding, sessions->options.max_queued_bytes));
  struct StopWatching {
    rt::Task<void>& watching;
    ~StopWatching() { watching.cancel(); }
  } stop_watching{watching};
  // A write cut short leaves the body broken: its cancellation, raised, makes the HTTP server drop
  // the connection rather than end the body.
  co_await forwarding.wait();
}

rt::Awaitable<rt::HttpResponse> post_message(std::shared_ptr<SseSessions> sessions,
                                             const rt::HttpServerRequest& request) {
  if (!rt::origin_is_loopback(request)) co_return detail::plain_reply(403, "Forbidden: origin not allowed");
  std::optional<std::string> id = request.query_param("session_id");
  if (!id) co_return detail::plain_reply(400, "session_id is required");
  std::shared_ptr<SseSession> session = sessions->table.find(*id);
  // A session that failed is gone for its client, even while its stream is still being cut.
  if (!session || session->client_end->ended()) co_return detail::plain_reply(404, "Could not find session");
  if (!detail::is_json_body(request))
    co_return detail::error_reply(415, INVALID_REQUEST, "Content-Type must be application/json");
  ReceivedMessages received = co_await detail::read_messages(request);
  // One line for the whole body, however many of its entries were bad.
  if (!received.problems.empty())
    sse_server_logger().warning("Refused a message: %s", received.problem_summary());
  if (received.messages.empty()) co_return detail::refusal_reply(received);
  SseSessionTable::Use answering = sessions->table.use(*id);
  try {
    for (auto& message : received.messages) co_await session->client_end->send(std::move(message));
  } catch (...) {
    (void)rt::current_ordinary_error();  // past the bound: the session has failed
    co_return detail::plain_reply(404, "Could not find session");
  }
  co_return detail::plain_reply(202, "Accepted");
}

}  // namespace

void mount_sse(rt::HttpServer& http, std::shared_ptr<const McpServer> server) {
  mount_sse(http, std::move(server), SseServerOptions{});
}

void mount_sse(rt::HttpServer& http, std::shared_ptr<const McpServer> server, SseServerOptions options) {
  auto sessions = std::make_shared<SseSessions>(std::move(options));
  sessions->server = std::move(server);
  http.route_stream(
      "GET", sessions->options.sse_path,
      [sessions](const rt::HttpServerRequest& request, rt::ResponseWriter& writer) -> rt::Awaitable<void> {
        if (!rt::origin_is_loopback(request)) {
          const rt::HttpResponse reply = detail::plain_reply(403, "Forbidden: origin not allowed");
          co_await detail::write_reply(writer, reply);
          co_return;
        }
        co_await stream_session(sessions, writer);
      });
  http.route("POST", sessions->options.message_path,
             [sessions](const rt::HttpServerRequest& request) -> rt::Awaitable<rt::HttpResponse> {
               co_return co_await post_message(sessions, request);
             });
}

}  // namespace ornil::mcp
