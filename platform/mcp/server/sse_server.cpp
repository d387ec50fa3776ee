#include "platform/mcp/server/sse_server.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "platform/mcp/server/detail/http_serving.hpp"
#include "platform/mcp/server/detail/queued_bytes.hpp"
#include "platform/mcp/server/detail/session_table.hpp"
#include "platform/mcp/server/serve_connection.hpp"
#include "platform/mcp/types/framing.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::mcp {
namespace {

namespace logging = rt::logging;

logging::Logger& sse_server_logger() { return logging::get_logger("mcp.sse_server"); }

// The server's end of one session, for serve_connection: it reads the messages the client POSTs
// and sends its answers, as the events to write, to the session's stream. What waits either way is
// weighed by its text, within max_queued_bytes each way and, with what every other session holds,
// max_total_queued_bytes; past either the session fails: what waits is dropped, receive() raises
// rt::ConnectionError, the stream is cut and the POSTs get 404. close() ends it as it should: the
// events queued before still go.
class SessionLink final : public ClientTransport {
 public:
  SessionLink(std::shared_ptr<detail::QueuedBytes> all, std::size_t max_queued_bytes)
      : requests_(Requests::UNBOUNDED, bound(max_queued_bytes), [](const Request& r) { return r.bytes; }),
        events_(Events::UNBOUNDED, bound(max_queued_bytes), [](const std::string& event) { return event.size(); }),
        max_queued_bytes_(max_queued_bytes),
        all_(std::move(all)),
        account_(*all_, [this] { fail_for_all(); }) {}

  // The messages of a POST, each weighing the text it was read from. False once the session has
  // ended, or when they take it past a bound (it has failed then).
  bool post(ReceivedMessages& received) {
    for (std::size_t i = 0; i < received.messages.size(); ++i)
      if (!put(requests_, Request{std::move(received.messages[i]), received.message_bytes[i]},
               received.message_bytes[i]))
        return false;
    return true;
  }

  // The next event for the stream; none once the session has ended and what was queued before it
  // did has gone, and at once when it failed.
  rt::Awaitable<std::optional<std::string>> next_event() {
    std::optional<std::string> event = co_await events_.receive();
    if (event) account_.credit(event->size());
    co_return event;
  }

  rt::Awaitable<void> send(JsonRpcMessage message) override {
    std::string event = detail::message_event(message);
    const std::size_t bytes = event.size();
    if (!put(events_, std::move(event), bytes)) throw rt::ConnectionError(closed_text());
    co_return;
  }

  rt::Awaitable<std::optional<JsonRpcMessage>> receive() override {
    std::optional<Request> request = co_await requests_.receive();
    if (!request) {
      if (failed()) throw rt::ConnectionError(failure_);
      co_return std::nullopt;
    }
    account_.credit(request->bytes);
    co_return std::move(request->message);
  }

  rt::Awaitable<void> close() override {
    requests_.close();
    events_.close();
    ended_.set();
    co_return;
  }

  bool ended() const noexcept override { return ended_.is_set(); }
  rt::Awaitable<void> wait_ended() override { return ended_.wait(); }
  bool failed() const noexcept { return !failure_.empty(); }

 private:
  struct Request {
    JsonRpcMessage message;
    std::size_t bytes;
  };
  using Requests = rt::Channel<Request>;
  using Events = rt::Channel<std::string>;

  static std::size_t bound(std::size_t max_queued_bytes) {
    return max_queued_bytes == 0 ? Requests::UNBOUNDED : max_queued_bytes;
  }

  template <class Channel, class Item>
  bool put(Channel& channel, Item&& item, std::size_t bytes) {
    if (ended() || !account_.charge(bytes)) return false;
    if (channel.try_send(std::forward<Item>(item))) return true;
    account_.credit(bytes);
    fail("more than " + std::to_string(max_queued_bytes_) +
         " bytes of messages were waiting in it (max_queued_bytes)");
    return false;
  }

  // The sessions held more than they may in all, and this one the most.
  void fail_for_all() {
    fail("the server's sessions held more than " + std::to_string(all_->limit()) +
         " bytes of messages in all (max_total_queued_bytes), and this one the most");
  }

  void fail(std::string why) {
    if (ended()) return;
    sse_server_logger().warning("Closed an SSE session: %s", why);
    failure_ = "Connection closed: " + std::move(why);
    requests_.cut();
    events_.cut();
    account_.credit(account_.held());
    ended_.set();
  }

  std::string closed_text() const { return failure_.empty() ? "Connection closed" : failure_; }

  Requests requests_;
  Events events_;
  std::size_t max_queued_bytes_;
  std::shared_ptr<detail::QueuedBytes> all_;
  detail::QueuedBytes::Account account_;
  std::string failure_;  // why the session failed; empty while it has not
  rt::Event ended_;
};

// One client's session: its link, which a serve_connection task answers. A POST sends into it; the
// event stream receives from it.
struct SseSession {
  // Called as the session leaves the table, when its stream ends: the requests still running stop.
  void close() {
    if (serving) serving->cancel();
  }

  std::shared_ptr<SessionLink> link;
  std::optional<rt::Task<void>> serving;
  bool writing = false;  // an event is being written to the stream
};

using SseSessionTable = detail::SessionTable<SseSession>;

struct SseSessions {
  explicit SseSessions(SseServerOptions options)
      : options(std::move(options)),
        table(this->options.max_sessions),
        queued(std::make_shared<detail::QueuedBytes>(this->options.max_total_queued_bytes)) {}
  std::shared_ptr<const McpServer> server;
  SseServerOptions options;
  SseSessionTable table;
  std::shared_ptr<detail::QueuedBytes> queued;  // what all the sessions hold
};

// Answers the session's messages until its stream ends. Should the answering end first, by an error
// (serve_connection does not close its connection), the session's link closes: its stream then ends
// rather than stay open with nothing behind it.
rt::Awaitable<void> serve_session(std::shared_ptr<const McpServer> server, std::shared_ptr<SessionLink> link) {
  std::exception_ptr failure;
  try {
    co_await serve_connection(std::move(server), link);
  } catch (...) {
    failure = rt::current_ordinary_error();
  }
  if (!link->ended()) co_await link->close();  // not the link's failure, which cuts the stream itself
  if (failure) sse_server_logger().warning("An SSE session failed: %s", rt::error_text(failure));
}

// Sends the session's messages down its stream, as message events, until the session ends.
rt::Awaitable<void> forward_messages(std::shared_ptr<SseSession> session, rt::ResponseWriter& writer) {
  for (;;) {
    std::optional<std::string> event = co_await session->link->next_event();
    if (!event) co_return;
    session->writing = true;
    co_await writer.write(*event);
    session->writing = false;
  }
}

// A session that failed (past a bound) has dropped what waited, while its stream may be stuck
// writing to a client that does not read: that write is cut, which ends the stream at once.
rt::Awaitable<void> cut_when_failed(std::shared_ptr<SseSession> session, rt::Task<void> forwarding) {
  co_await session->link->wait_ended();
  if (!session->link->failed()) co_return;  // the stream ends once what is queued has gone
  if (session->writing) forwarding.cancel();
}

rt::Awaitable<void> stream_session(std::shared_ptr<SseSessions> sessions, rt::ResponseWriter& writer) {
  auto session = std::make_shared<SseSession>();
  session->link = std::make_shared<SessionLink>(sessions->queued, sessions->options.max_queued_bytes);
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
  session->serving = rt::spawn(serve_session(sessions->server, session->link));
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
  rt::Task<void> watching = rt::spawn(cut_when_failed(session, forwarding));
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
  if (!session || session->link->ended()) co_return detail::plain_reply(404, "Could not find session");
  if (!detail::is_json_body(request))
    co_return detail::error_reply(415, INVALID_REQUEST, "Content-Type must be application/json");
  ReceivedMessages received = co_await detail::read_messages(request);
  // One line for the whole body, however many of its entries were bad.
  if (!received.problems.empty())
    sse_server_logger().warning("Refused a message: %s", received.problem_summary());
  if (received.messages.empty()) co_return detail::refusal_reply(received);
  // Past a bound the session has failed, and is gone for its client.
  if (!session->link->post(received)) co_return detail::plain_reply(404, "Could not find session");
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
