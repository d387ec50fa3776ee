/*
 * Serves MCP over a single HTTP path: POST brings messages in and carries answers out, GET holds a
 * stream open, DELETE ends a session. The routes share one Sessions object, whose table finds a
 * Session by the Mcp-Session-Id header; a POST holding initialize adds an entry, and other
 * requests must name one. A Busy guard marks the session in use during a POST or an open GET
 * stream, and its release arms a timer that drops sessions idle past the limit. A session leaving
 * the table sets its ended event, which finishes its GET stream.
 */
#include "platform/mcp/server/streamable_http_server.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "platform/mcp/server/detail/http_serving.hpp"
#include "platform/mcp/server/detail/session_table.hpp"
#include "platform/mcp/types/framing.hpp"
#include "platform/mcp/types/methods.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace logging = rt::logging;

logging::Logger& streamable_http_server_logger() { return logging::get_logger("mcp.streamable_http_server"); }

constexpr std::string_view SESSION_HEADER = "Mcp-Session-Id";

using Clock = std::chrono::steady_clock;

// The idle time-out, checked when the routes are mounted; past the clock's range it is the clock's
// longest duration, which never passes.
Clock::duration idle_limit(double seconds) { return rt::duration_of(seconds, "session_idle_timeout"); }

struct Session {
  explicit Session(std::shared_ptr<const McpServer> server) : protocol(std::move(server)) {}
  // Called as the session leaves the table: by DELETE, expiry, or to make room for a new one.
  void close() { ended.set(); }

  ServerSession protocol;
  rt::Event ended;  // ends the GET stream
  // Set by get_stream for as long as its stream is open, so that a second GET is answered 409.
  bool streaming = false;
};

using SessionTable = detail::SessionTable<Session>;

// Must be owned by a shared_ptr, because schedule_sweep() calls weak_from_this().
struct Sessions : std::enable_shared_from_this<Sessions> {
  explicit Sessions(StreamableHttpServerOptions options)
      : options(std::move(options)), table(this->options.max_sessions) {}

  std::shared_ptr<const McpServer> server;
  StreamableHttpServerOptions options;
  SessionTable table;
  // Wakes at the earliest time an idle session could expire; armed only while one is idle.
  std::optional<boost::asio::steady_timer> sweep_timer;
  // True while a wait is pending. Setting a new expiry on the timer would cancel that wait, so
  // schedule_sweep() returns early when this is set.
  bool sweep_armed = false;

  bool expires() const noexcept { return options.session_idle_timeout > 0; }

  // The limit find_session passes to the table with each lookup; nullopt when expiry is turned
  // off.
  std::optional<Clock::duration> max_idle() const {
    if (!expires()) return std::nullopt;
    return idle_limit(options.session_idle_timeout);
  }

  void sweep() {
    if (!expires()) return;
    const size_t forgotten = table.expire(idle_limit(options.session_idle_timeout));
    if (forgotten > 0)
      streamable_http_server_logger().debug("Forgot %d idle streamable HTTP sessions",
                                            static_cast<int64_t>(forgotten));
  }

  // Arms the timer for the first idle session's expiry, unless it is armed already (any later idle
  // session expires no sooner than the one it waits for).
  void schedule_sweep() {
    if (!expires() || sweep_armed) return;
    // With no idle session nothing is armed; the next Busy to be released calls this method again.
    std::optional<Clock::time_point> first = table.earliest_idle();
    if (!first) return;
    // Built on first need, from the executor current at that moment, and reused for later waits.
    if (!sweep_timer) sweep_timer.emplace(rt::current_executor());
    sweep_armed = true;
    // With a limit of 60 s and sessions idle since t=100 and t=130, the timer fires at t=160; the
    // call at the end of the handler then arms it for t=190.
    sweep_timer->expires_at(rt::deadline_after(*first, idle_limit(options.session_idle_timeout)));
    // A weak reference: the timer must not keep the sessions (and so itself) alive once the server
    // that holds the routes is gone.
    sweep_timer->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
      // Holding self keeps the object alive through the handler. A cancelled wait arrives here as
      // an error and touches nothing.
      auto self = weak.lock();
      if (error || !self) return;
      // Cleared before the sweep, or the schedule_sweep() call below would see a wait still
      // pending and never arm the timer again.
      self->sweep_armed = false;
      try {
        self->sweep();
      } catch (...) {
        // Out of a timer's handler, an error would end the loop that runs the server.
        streamable_http_server_logger().warning("Could not forget the idle streamable HTTP sessions: %s",
                                                rt::error_text(std::current_exception()));
      }
      // Outside the try block, so the remaining idle sessions still get a timer after a sweep that
      // threw.
      self->schedule_sweep();
    });
  }
};

// Keeps a session busy while a POST is answered or its stream is open; once idle again, it may
// expire.
class Busy {
 public:
  // use_ is built from the member, since the parameter has been moved from by then. That relies on
  // sessions_ being declared first, which also makes it outlive use_.
  Busy(std::shared_ptr<Sessions> sessions, std::string_view id)
      : sessions_(std::move(sessions)), use_(sessions_->table.use(id)) {}
  ~Busy() {
    // Released by hand because members are destroyed only after this body: otherwise
    // schedule_sweep() would run while this use still counted, and could miss the session that has
    // just become idle.
    use_.release();
    sessions_->schedule_sweep();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::shared_ptr<Sessions> sessions_;
  SessionTable::Use use_;
};

// The session a request names, or the refusal to send instead.
struct Lookup {
  // Null exactly when refusal is set, so callers test just one of the two.
  std::shared_ptr<Session> session;
  std::optional<rt::HttpResponse> refusal;
};

// Checks run in order: a missing id gives 400, an unknown one 404, and only then is the protocol
// version looked at.
Lookup find_session(Sessions& sessions, const rt::HttpServerRequest& request) {
  std::optional<std::string> id = request.headers.get(SESSION_HEADER);
  if (!id)
    return {nullptr,
            detail::error_reply(400, INVALID_REQUEST, "Bad Request: Mcp-Session-Id header is required")};
  std::shared_ptr<Session> session = sessions.table.find(*id, sessions.max_idle());
  if (!session) return {nullptr, detail::error_reply(404, INVALID_REQUEST, "Session not found")};
  // The version header is optional: a request without it passes, and only an unsupported value is
  // refused.
  if (std::optional<std::string> version = request.headers.get("MCP-Protocol-Version");
      version && !is_supported_protocol_version(*version))
    return {nullptr, detail::error_reply(400, INVALID_REQUEST, "Bad Request: Unsupported protocol version")};
  return {session, std::nullopt};
}

// A batch is answered with a batch, even of one.
bool is_batch(std::string_view body) {
  // Skips JSON's whitespace: for "  [{}]" first is 2 and the body is a batch. An empty or blank
  // body gives npos, which has to be ruled out before indexing.
  const size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '[';
}

bool is_initialize(const JsonRpcMessage& message) {
  const auto* request = std::get_if<JsonRpcRequest>(&message);
  return request && request->method == method::INITIALIZE;
}

// The session for a POST: a new one for initialize, else the one it names.
Lookup session_for_post(Sessions& sessions, const rt::HttpServerRequest& request,
                        const std::vector<JsonRpcMessage>& messages, std::string& id) {
  // Looks at every message, not just the first, so an initialize further down a batch is caught
  // too.
  const bool initializes = std::any_of(messages.begin(), messages.end(), is_initialize);
  if (!initializes) {
    Lookup lookup = find_session(sessions, request);
    // The header is present here, as find_session returns a session only after reading it.
    if (lookup.session) id = *request.headers.get(SESSION_HEADER);
    return lookup;
  }
  // The size test alone would let through a batch of one, such as [initialize], which holds a
  // single message but is still an array.
  if (messages.size() > 1 || is_batch(request.body))
    return {nullptr,
            detail::error_reply(400, INVALID_REQUEST, "Invalid Request: initialize must be sent alone")};
  auto session = std::make_shared<Session>(sessions.server);
  // Taken before add(), to tell growth from replacement: if 5 sessions were open and 5 are open
  // after a successful add, one was closed to make room.
  const size_t open_before = sessions.table.size();
  std::optional<std::string> added = sessions.table.add(session);
  if (!added) {
    streamable_http_server_logger().warning(
        "Refused a new streamable HTTP session: all %d open sessions are busy",
        static_cast<int64_t>(open_before));
    return {nullptr, detail::error_reply(503, INTERNAL_ERROR, "Service Unavailable: too many open sessions")};
  }
  if (sessions.table.size() == open_before)
    streamable_http_server_logger().debug(
        "Closed the streamable HTTP session idle longest to make room for a new one");
  id = std::move(*added);
  streamable_http_server_logger().debug("Streamable HTTP session started");
  return {session, std::nullopt};
}

// Origin and content type are checked before the body is read into messages, and no session is
// looked up or created until the whole body has proved good.
rt::Awaitable<void> post(std::shared_ptr<Sessions> sessions, const rt::HttpServerRequest& request,
                         rt::ResponseWriter& writer) {
  if (!rt::origin_is_loopback(request)) {
    const rt::HttpResponse reply = detail::error_reply(403, INVALID_REQUEST, "Forbidden: origin not allowed");
    co_await detail::write_reply(writer, reply);
    co_return;
  }
  if (!detail::is_json_body(request)) {
    const rt::HttpResponse reply =
        detail::error_reply(415, INVALID_REQUEST, "Content-Type must be application/json");
    co_await detail::write_reply(writer, reply);
    co_return;
  }
  ReceivedMessages received = co_await detail::read_messages(request);
  if (!received.problems.empty()) {
    // A batch with a bad entry is refused whole: the client gets one clear error rather than a part.
    streamable_http_server_logger().warning("Refused a message: %s", received.problem_summary());
    const rt::HttpResponse reply = detail::refusal_reply(received);
    co_await detail::write_reply(writer, reply);
    co_return;
  }
  // Filled in by session_for_post with the new session's id or the one the request named; the
  // reply's header repeats it.
  std::string id;
  Lookup lookup = session_for_post(*sessions, request, received.messages, id);
  if (lookup.refusal) {
    co_await detail::write_reply(writer, *lookup.refusal);
    co_return;
  }
  // A DELETE may take the session out of the table while handle() is suspended; this reference
  // keeps the object alive until the reply is done.
  std::shared_ptr<Session> session = lookup.session;
  // Nothing suspends between the lookup and this guard. It lasts until the coroutine returns, so
  // the session does not count as idle while answers are computed or written.
  Busy answering(sessions, id);
  std::vector<JsonRpcMessage> answers;
  // Messages are handled one after another, so the answers keep the order of the requests. A
  // message without an answer leaves no gap.
  for (auto& message : received.messages) {
    std::optional<JsonRpcMessage> answer = co_await session->protocol.handle(std::move(message));
    if (answer) answers.push_back(std::move(*answer));
  }
  rt::Headers headers;
  headers.set(SESSION_HEADER, id);
  // No message called for an answer: the client gets 202 with the session header and no body.
  if (answers.empty()) {
    co_await writer.start(202, std::move(headers));
    co_return;
  }
  // json_response forces plain JSON; otherwise the client's Accept header decides.
  const bool as_events = !sessions->options.json_response && detail::accepts(request, "text/event-stream");
  if (as_events) {
    // Copied field by field so that the session header already set stays.
    for (const auto& field : detail::event_stream_headers()) headers.set(field.first, field.second);
    co_await writer.start(200, std::move(headers));
    for (const auto& answer : answers) {
      const std::string event = detail::message_event(answer);
      co_await writer.write(event);
    }
    co_return;
  }
  headers.set("Content-Type", "application/json");
  std::string body;
  // The form follows the request, not the number of answers: a batch of three with answers a and b
  // gives [a,b], and with only a it gives [a].
  if (is_batch(request.body)) {
    body = "[";
    for (size_t i = 0; i < answers.size(); ++i) body += (i ? "," : "") + serialize_message(answers[i]);
    body += "]";
  } else {
    // There is a front element, as the case of no answers returned above.
    body = serialize_message(answers.front());
  }
  co_await writer.start(200, std::move(headers));
  co_await writer.write(body);
}

// Holds a stream open for a session without sending any message on it: after the opening comment
// it only waits for the session to end.
rt::Awaitable<void> get_stream(std::shared_ptr<Sessions> sessions, const rt::HttpServerRequest& request,
                               rt::ResponseWriter& writer) {
  if (!rt::origin_is_loopback(request)) {
    const rt::HttpResponse reply = detail::plain_reply(403, "Forbidden: origin not allowed");
    co_await detail::write_reply(writer, reply);
    co_return;
  }
  if (!detail::accepts(request, "text/event-stream")) {
    const rt::HttpResponse reply =
        detail::error_reply(406, INVALID_REQUEST, "Not Acceptable: the client must accept text/event-stream");
    co_await detail::write_reply(writer, reply);
    co_return;
  }
  Lookup lookup = find_session(*sessions, request);
  if (lookup.refusal) {
    co_await detail::write_reply(writer, *lookup.refusal);
    co_return;
  }
  std::shared_ptr<Session> session = lookup.session;
  if (session->streaming) {
    const rt::HttpResponse reply =
        detail::error_reply(409, INVALID_REQUEST, "Conflict: the session already has a stream");
    co_await detail::write_reply(writer, reply);
    co_return;
  }
  const std::string id = *request.headers.get(SESSION_HEADER);
  session->streaming = true;
  struct Unmark {
    // A raw pointer is enough: the shared_ptr above is declared earlier and so destroyed later.
    // The destructor also clears the flag when a write throws, so the client can open a new
    // stream.
    Session* session;
    ~Unmark() { session->streaming = false; }
  } unmark{session.get()};
  Busy streaming(sessions, id);
  rt::Headers headers = detail::event_stream_headers();
  headers.set(SESSION_HEADER, id);
  co_await writer.start(200, std::move(headers));
  // An SSE comment line, which event stream parsers ignore, so the client sees no event.
  const std::string opening = rt::format_sse_comment("stream open");
  co_await writer.write(opening);
  // Woken by Session::close(). Until then the Busy above keeps the session from counting as idle.
  co_await session->ended.wait();
}

rt::Awaitable<rt::HttpResponse> end_session(std::shared_ptr<Sessions> sessions,
                                            const rt::HttpServerRequest& request) {
  if (!rt::origin_is_loopback(request)) co_return detail::plain_reply(403, "Forbidden: origin not allowed");
  Lookup lookup = find_session(*sessions, request);
  if (lookup.refusal) co_return std::move(*lookup.refusal);
  // Leaving the table closes the session, which wakes its GET stream. A POST still being answered
  // carries on with its own reference.
  sessions->table.remove(*request.headers.get(SESSION_HEADER));
  streamable_http_server_logger().debug("Streamable HTTP session ended by the client");
  co_return rt::HttpResponse(200);
}

}  // namespace

void mount_streamable_http(rt::HttpServer& http, std::shared_ptr<const McpServer> server) {
  mount_streamable_http(http, std::move(server), StreamableHttpServerOptions{});
}

void mount_streamable_http(rt::HttpServer& http, std::shared_ptr<const McpServer> server,
                           StreamableHttpServerOptions options) {
  // Zero or less means no expiry; NaN means nothing.
  if (std::isnan(options.session_idle_timeout))
    throw rt::ValueError("session_idle_timeout must be a number of seconds, got nan");
  // The route handlers below share ownership of this object, while the sweep timer holds only a
  // weak reference to it.
  auto sessions = std::make_shared<Sessions>(std::move(options));
  sessions->server = std::move(server);
  const std::string path = sessions->options.path;
  http.route_stream(
      "POST", path,
      [sessions](const rt::HttpServerRequest& request, rt::ResponseWriter& writer) -> rt::Awaitable<void> {
        co_await post(sessions, request, writer);
      });
  http.route_stream(
      "GET", path,
      [sessions](const rt::HttpServerRequest& request, rt::ResponseWriter& writer) -> rt::Awaitable<void> {
        co_await get_stream(sessions, request, writer);
      });
  // A plain route, since the reply is one whole response; POST and GET need a writer to send
  // theirs in pieces.
  http.route("DELETE", path,
             [sessions](const rt::HttpServerRequest& request) -> rt::Awaitable<rt::HttpResponse> {
               co_return co_await end_session(sessions, request);
             });
}

}  // namespace ornil::mcp
