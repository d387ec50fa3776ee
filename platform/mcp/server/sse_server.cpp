#include "platform/mcp/server/sse_server.hpp"

#include <map>

#include "platform/mcp/server/detail/http_serving.hpp"
#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/transports/memory_transport.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/async/task.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace logging = rt::logging;

logging::Logger& logger() { return logging::get_logger("mcp.sse_server"); }

// The sessions of one mount, by id. Each is the client end of an in-memory pair whose other end a
// serve_connection task answers: a POST sends into it, the event stream receives from it.
struct Sessions {
  std::shared_ptr<const McpServer> server;
  SseServerOptions options;
  std::map<std::string, std::shared_ptr<MemoryTransport>, std::less<>> open;
};

rt::Awaitable<void> stream_session(std::shared_ptr<Sessions> sessions, rt::ResponseWriter& writer) {
  const std::string id = rt::Uuid::random4().hex();
  auto [server_end, client_end] = make_memory_transport_pair();
  sessions->open.emplace(id, client_end);
  rt::Task<void> serving = rt::spawn(serve_connection(sessions->server, server_end));
  struct End {
    Sessions* sessions;
    const std::string& id;
    rt::Task<void>& serving;
    ~End() {
      sessions->open.erase(id);
      serving.cancel();
      logger().debug("SSE session ended");
    }
  } end{sessions.get(), id, serving};
  logger().debug("SSE session started");

  co_await writer.start(200, detail::event_stream_headers());
  rt::SseEvent endpoint;
  endpoint.event = "endpoint";
  endpoint.data = sessions->options.message_path + "?session_id=" + id;
  const std::string first = rt::format_sse_event(endpoint);
  co_await writer.write(first);
  while (std::optional<JsonRpcMessage> message = co_await client_end->receive()) {
    const std::string event = detail::message_event(*message);
    co_await writer.write(event);
  }
}

rt::Awaitable<rt::HttpResponse> post_message(std::shared_ptr<Sessions> sessions,
                                             const rt::HttpServerRequest& request) {
  if (!rt::origin_is_loopback(request)) co_return detail::plain_reply(403, "Forbidden: origin not allowed");
  std::optional<std::string> id = request.query_param("session_id");
  if (!id) co_return detail::plain_reply(400, "session_id is required");
  auto found = sessions->open.find(*id);
  if (found == sessions->open.end()) co_return detail::plain_reply(404, "Could not find session");
  if (!detail::is_json_body(request))
    co_return detail::error_reply(415, INVALID_REQUEST, "Content-Type must be application/json");
  ReceivedMessages received = parse_messages(request.body);
  for (const std::string& problem : received.problems) logger().warning("Refused a message: %s", problem);
  if (received.messages.empty()) {
    const int64_t code = received.problem_codes.empty() ? INVALID_REQUEST : received.problem_codes.front();
    std::optional<RequestId> refused =
        received.problem_ids.empty() ? std::nullopt : received.problem_ids.front();
    co_return detail::error_reply(400, code, code == PARSE_ERROR ? "Parse error" : "Invalid Request",
                                  std::move(refused));
  }
  std::shared_ptr<MemoryTransport> session = found->second;
  for (auto& message : received.messages) co_await session->send(std::move(message));
  co_return detail::plain_reply(202, "Accepted");
}

}  // namespace

void mount_sse(rt::HttpServer& http, std::shared_ptr<const McpServer> server) {
  mount_sse(http, std::move(server), SseServerOptions{});
}

void mount_sse(rt::HttpServer& http, std::shared_ptr<const McpServer> server, SseServerOptions options) {
  auto sessions = std::make_shared<Sessions>();
  sessions->server = std::move(server);
  sessions->options = std::move(options);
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
