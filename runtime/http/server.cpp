#include "runtime/http/server.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <limits>
#include <list>
#include <span>
#include <variant>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

#include "runtime/async/context.hpp"
#include "runtime/async/context_executor.hpp"
#include "runtime/async/loop_binding.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/detail/body_budget.hpp"
#include "runtime/http/detail/read_message.hpp"
#include "runtime/http/detail/request_head.hpp"
#include "runtime/http/io_error.hpp"
#include "runtime/http/parse_body.hpp"
#include "runtime/http/route_pattern.hpp"
#include "runtime/http/url.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/os/free_memory.hpp"

namespace ornil::rt {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

const std::string& HttpServerRequest::path_param(std::string_view name) const {
  auto it = path_params.find(name);
  if (it == path_params.end()) throw KeyError(std::string(name));
  return it->second;
}

std::optional<std::string> HttpServerRequest::query_param(std::string_view name) const {
  auto params = boost::urls::parse_query(query);
  if (!params) return std::nullopt;
  for (auto param : *params) {
    if (param.key.decode() == name) return param.has_value ? param.value.decode() : std::string();
  }
  return std::nullopt;
}

namespace {

struct ServerRoute {
  std::string method;
  RoutePattern pattern;
  std::variant<HttpHandler, HttpStreamHandler> handler;
};

logging::Logger& logger() { return logging::get_logger("ornil.http_server"); }

struct Session {
  Session(tcp::socket socket, std::chrono::milliseconds write_timeout)
      : stream(std::move(socket)), write_timeout(write_timeout) {}
  beast::tcp_stream stream;
  std::chrono::milliseconds write_timeout;  // the longest a write may wait for the client to read
  beast::flat_buffer buffer;
  asio::cancellation_signal cancel;
  // The Context this connection's handlers run in, renewed from the server's for each request.
  std::shared_ptr<Context> context = std::make_shared<Context>();
  bool idle = true;  // waiting for the head of its next request (or its first)
  std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();
  bool giving_way = false;  // closed, while idle, to make room for a connection waiting to be taken
  bool peer_gone = false;
  unsigned watch_round = 0;  // a watch of an earlier request finds a later round and does nothing
  std::string remote_address;
};

// What the request says about the connection.
struct RequestShape {
  bool keep_alive = true;
  bool http10 = false;  // an HTTP/1.0 client understands no chunked body
};

using BodyShare = detail::BodyBudget::Share;

// The request's share of the bodies' memory, while it has one: what its body has taken so far, all
// of what reading it takes once it is in, until the response begins; then its body's bytes, which
// the request holds to its end. While a large body is read and answered, the pages freed go back
// to the system at once.
struct RequestMemory {
  std::optional<PromptMemoryReturn> prompt_return;
  BodyShare share;
  std::size_t body_bytes = 0;

  void response_begins() noexcept { share.shrink_to(body_bytes); }
};

// Once shares of this much in all have ended with their requests, the memory their bodies took is
// given back to the system: a block freed on the loop that a worker allocated while reading a body
// stays with that worker, which the next large body may not be read on. Giving back costs about a
// millisecond on the loop and on each worker, which 64 MiB of shares repay (a body of 3.6 MB, or 36
// of 100 KB).
constexpr std::size_t kGiveBackAfterBytes = 64 * 1024 * 1024;

}  // namespace

struct HttpServer::State {
  State(asio::any_io_executor ex, HttpServerOptions o)
      : executor(std::move(ex)),
        options(std::move(o)),
        body_budget(options.max_body_memory, kGiveBackAfterBytes, give_back_free_memory),
        io(std::in_place, executor),
        loop(executor, [this] {
          stopping = true;
          body_budget.close();
          sessions.clear();
          io.reset();
        }) {}

  // The server's own I/O objects. A server that outlives its loop loses them with the loop, and
  // the sessions left with them: it is then stopped for good, and its destructor touches nothing.
  struct Io {
    explicit Io(const asio::any_io_executor& executor)
        : acceptor(executor), drained(executor), room(executor) {}
    tcp::acceptor acceptor;
    asio::steady_timer drained;  // cancelled when the last session ends during a stop
    // The accept loop's wait for room: at max_connections, or for the pause after a failed accept.
    // Cancelled when a session ends or turns idle while the loop waits (room_wanted).
    asio::steady_timer room;
  };

  asio::any_io_executor executor;
  HttpServerOptions options;
  detail::BodyBudget body_budget;
  std::deque<ServerRoute> routes;  // a deque: adding routes moves none that a request is using
  std::list<std::shared_ptr<Session>> sessions;
  bool room_wanted = false;    // the accept loop waits for a session to end or turn idle
  std::size_t giving_way = 0;  // idle sessions closed to make room, not yet ended
  bool said_full = false;      // the wait at max_connections was logged since the last accept without one
  bool stopping = false;
  std::uint16_t port = 0;
  bool loopback = false;  // listening on a loopback address
  std::optional<Io> io;
  LoopBinding loop;  // last: destroyed first, before what it would release
};

struct ResponseWriter::Impl {
  Session& session;
  RequestShape shape;
  RequestMemory& memory;
  bool started = false;
  bool finished = false;
  std::optional<std::string> head;  // prepared, not yet sent

  void begin() noexcept {
    started = true;
    memory.response_begins();
  }
};

namespace {

using State = HttpServer::State;

bool has_body(int status) { return status >= 200 && status != 204 && status != 304; }

bool framing_field(std::string_view name) {
  return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection");
}

// The head of a response: the status line, the handler's fields, then the framing this server
// decides (length or chunks) and whether the connection stays open.
std::string response_head(int status, std::string_view reason, const Headers& headers,
                          std::optional<std::size_t> content_length, bool chunked,
                          const RequestShape& shape) {
  std::string head;
  head.reserve(128);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += reason.empty() ? reason_phrase(status) : reason;
  head += "\r\n";
  for (const auto& [name, value] : headers) {
    if (framing_field(name)) continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (content_length && has_body(status)) {
    head += "Content-Length: ";
    head += std::to_string(*content_length);
    head += "\r\n";
  } else if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  if (!shape.keep_alive) {
    head += "Connection: close\r\n";
  } else if (shape.http10) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

// Writes everything, or closes the connection once a client has taken nothing for the write
// time-out: a client that stops reading would otherwise hold the reply and the descriptor for as
// long as it stays. A slow client that keeps reading gets the whole reply, however long it takes.
asio::awaitable<void> write_all(Session& session, std::span<const asio::const_buffer> buffers,
                                const char* what) {
  beast::buffers_suffix<std::span<const asio::const_buffer>> rest(buffers);
  error_code ec;
  while (!ec && beast::buffer_bytes(rest) > 0) {
    // The stream closes the socket once this passes.
    session.stream.expires_at(deadline_after(std::chrono::steady_clock::now(), session.write_timeout));
    const std::size_t written =
        co_await session.stream.async_write_some(rest, asio::redirect_error(asio::use_awaitable, ec));
    rest.consume(written);
  }
  session.stream.expires_never();
  if (!ec) co_return;
  session.peer_gone = true;  // nothing more can reach the client
  if (ec == beast::error::timeout)
    throw ConnectionError(std::string(what) + " failed: the client read nothing for " +
                          std::to_string(session.write_timeout.count()) + " ms (no progress)");
  throw_io_error(ec, what);
}

// A whole response in one write, with its length.
asio::awaitable<void> send_response(Session& session, const HttpResponse& from, const RequestShape& shape,
                                    bool head_only) {
  const std::string head =
      response_head(from.status, from.reason, from.headers, from.body.size(), false, shape);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(from.body)};
  const bool with_body = !head_only && has_body(from.status);
  const std::span<const asio::const_buffer> parts(buffers.data(), with_body ? 2 : 1);
  co_await write_all(session, parts, "sending the response");
}

HttpResponse plain_error(int status) {
  std::string text(reason_phrase(status));
  return HttpResponse{status, "", {{"Content-Type", "text/plain; charset=utf-8"}}, text};
}

// After refusing a request whose body we did not read, read a little of what is still coming so
// closing does not reset the connection before the client has seen our answer.
asio::awaitable<void> lingering_close(Session& session) {
  error_code ec;
  session.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  session.stream.expires_after(std::chrono::seconds(2));
  std::size_t drained = 0;
  char scratch[16 * 1024];
  while (!ec && drained < 4 * 1024 * 1024) {
    drained += co_await session.stream.async_read_some(asio::buffer(scratch),
                                                       asio::redirect_error(asio::use_awaitable, ec));
  }
  session.stream.socket().close(ec);
}

// While a handler runs, the idle side of the socket is watched by a readiness wait: no coroutine,
// no buffer until bytes come. The end of the stream means the client has gone, and the handler
// is cancelled through the connection's cancellation slot. Bytes of a pipelined next request are
// kept for the next parse, up to `limit`; past it the watch stops (the buffer's own bound,
// read_buffer_limit of the same limit, leaves room for the last read).
void watch_peer(const std::shared_ptr<Session>& session, std::size_t limit) {
  if (session->buffer.size() >= limit) return;
  session->stream.socket().async_wait(
      tcp::socket::wait_read, [session, limit, round = session->watch_round](error_code ec) {
        if (round != session->watch_round || ec == asio::error::operation_aborted) return;
        auto& socket = session->stream.socket();
        std::size_t n = 0;
        if (!ec) {
          char bytes[1024];
          n = socket.read_some(asio::buffer(bytes), ec);  // the socket does not block: see accept_loop
          if (n > 0)
            session->buffer.commit(asio::buffer_copy(session->buffer.prepare(n), asio::buffer(bytes, n)));
        }
        if (ec == asio::error::would_block || (!ec && n > 0)) {
          watch_peer(session, limit);
          return;
        }
        session->peer_gone = true;
        session->cancel.emit(asio::cancellation_type::terminal);
      });
}

// Ends the watch of the request that has been handled. Called when the request's coroutine goes
// on, never from a destructor: a frame destroyed as its loop shuts down must not touch the socket,
// whose reactor may be gone by then.
void stop_watch(Session& session) {
  ++session.watch_round;
  error_code ignored;
  session.stream.socket().cancel(ignored);
}

// Called inside a catch block: the handler failed with an ordinary error (cancellation passes).
// A handler that failed because its client went away is no fault to log.
void log_failed_handler(const Session& session, const HttpServerRequest& request) {
  current_ordinary_error();
  if (session.peer_gone) return;
  logger().exception("%s %s failed", request.method, request.path);
}

struct Dispatch {
  const ServerRoute* route = nullptr;
  int error_status = 0;  // 404 or 405 when no route fits
  std::string allow;
};

Dispatch find_route(const State& state, HttpServerRequest& request) {
  Dispatch out;
  auto parsed = boost::urls::parse_origin_form(request.target);
  if (!parsed) {
    out.error_status = 400;
    return out;
  }
  request.path = parsed->path();
  request.query = parsed->encoded_query();
  auto segments = split_path(parsed->encoded_path());
  for (const auto& route : state.routes) {
    std::map<std::string, std::string, std::less<>> params;
    if (!route.pattern.match(segments, params)) continue;
    if (route.method == request.method || (request.method == "HEAD" && route.method == "GET" &&
                                           std::holds_alternative<HttpHandler>(route.handler))) {
      out.route = &route;
      request.path_params = std::move(params);
      return out;
    }
    if (!out.allow.empty()) out.allow += ", ";
    out.allow += route.method;
  }
  out.error_status = out.allow.empty() ? 404 : 405;
  return out;
}

asio::awaitable<void> send_no_route(Session& session, const Dispatch& dispatch, const RequestShape& shape,
                                    bool head_only) {
  HttpResponse refusal = plain_error(dispatch.error_status);
  if (dispatch.error_status == 405) refusal.headers.set("Allow", dispatch.allow);
  co_await send_response(session, refusal, shape, head_only);
}

// Runs a streaming handler. `shape.keep_alive` turns false when the connection is to end after it.
asio::awaitable<void> serve_stream(Session& session, const HttpStreamHandler& handler,
                                   const HttpServerRequest& request, RequestShape& shape,
                                   RequestMemory& memory) {
  ResponseWriter::Impl writer_impl{session, shape, memory, false, false, std::nullopt};
  ResponseWriter writer(writer_impl);
  bool failed = false;
  try {
    co_await handler(request, writer);
  } catch (...) {
    log_failed_handler(session, request);
    failed = true;
  }
  if (session.peer_gone) co_return;
  if (failed && writer.started()) {
    // The head is out; cutting the connection is the only way left to say the body is incomplete.
    shape.keep_alive = false;
    session.stream.socket().close();
    co_return;
  }
  if (failed) {
    const HttpResponse error = plain_error(500);
    co_await send_response(session, error, shape, false);
    co_return;
  }
  if (!writer_impl.finished) co_await writer.finish();
  // An HTTP/1.0 client learns the end of an unframed body by the end of the connection.
  if (shape.http10) shape.keep_alive = false;
}

asio::awaitable<void> serve_plain(Session& session, const HttpHandler& handler,
                                  const HttpServerRequest& request, const RequestShape& shape) {
  std::optional<HttpResponse> response;
  try {
    response = co_await handler(request);
  } catch (...) {
    log_failed_handler(session, request);
  }
  if (session.peer_gone) co_return;
  if (!response) response = plain_error(500);
  co_await send_response(session, *response, shape, request.method == "HEAD");
}

void end_session(State& state, const std::shared_ptr<Session>& session) {
  state.sessions.remove(session);
  if (session->giving_way) --state.giving_way;
  if (!state.io) return;
  if (state.room_wanted) state.io->room.cancel();
  if (state.stopping && state.sessions.empty()) state.io->drained.cancel();
}

// What reading a body ended in: the read's error, or no room for it within the request time-out.
struct BodyRead {
  error_code ec;
  bool no_room = false;
};

// What reading a large body of `bytes` takes in memory (kLargeBodyMemoryRatio times it).
std::size_t reading_cost(std::uint64_t bytes) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max() / kLargeBodyMemoryRatio;
  return bytes > kMost ? std::numeric_limits<std::size_t>::max()
                       : static_cast<std::size_t>(bytes) * kLargeBodyMemoryRatio;
}

// Grows the body's share to `bytes`, waiting for room if need be, for at most the request time-out.
// The wait is not the body's time to arrive: `arrival`, and the socket's time-out, move on by it.
asio::awaitable<bool> room_for(const HttpServerOptions& options, Session& session, BodyShare& share,
                               std::size_t bytes, Deadline& arrival) {
  if (share.try_grow_to(bytes)) co_return true;
  const auto start = std::chrono::steady_clock::now();
  if (!co_await share.grow_to(bytes, deadline_after(start, options.request_timeout))) co_return false;
  arrival = deadline_after(arrival, std::chrono::steady_clock::now() - start);
  session.stream.expires_at(arrival);
  co_return true;
}

// Reads the body once the head is in. A large body (declared of 64 KiB or more, or a chunked one
// once it reaches that size) holds a share of the bodies' memory that grows with what has arrived,
// and once it is in, to what reading it takes. Where there is no room for what came, the next
// bytes wait in the socket until there is.
asio::awaitable<BodyRead> read_body(State& state, Session& session, detail::RequestParser& parser,
                                    RequestMemory& memory) {
  const HttpServerOptions& options = state.options;
  const boost::optional<std::uint64_t> declared = parser.content_length();
  parser.eager(true);
  Deadline arrival = deadline_after(std::chrono::steady_clock::now(), options.request_timeout);
  session.stream.expires_at(arrival);
  BodyRead out;
  auto open_share_at = [&](std::uint64_t size) {
    if (memory.share || size < kBodyParsedOffLoopBytes) return;
    // A chunked body may grow to the largest size.
    memory.share = state.body_budget.open(reading_cost(declared ? *declared : options.max_body_size));
    memory.prompt_return.emplace();
  };
  while (!out.ec && !parser.is_done()) {
    const std::size_t arrived = parser.get().body().size();
    open_share_at(declared ? *declared : arrived);
    if (memory.share && !co_await room_for(options, session, memory.share, arrived, arrival)) {
      out.no_room = true;
      co_return out;
    }
    out.ec = co_await detail::read_some(session.stream, session.buffer, parser);
  }
  if (out.ec) co_return out;
  const std::size_t size = parser.get().body().size();
  open_share_at(size);
  if (!memory.share) co_return out;
  const std::size_t cost = reading_cost(size);
  memory.share.limit_to(cost);
  out.no_room = !co_await room_for(options, session, memory.share, cost, arrival);
  co_return out;
}

// How long a client refused for want of room is asked to wait before it tries again.
constexpr const char* kRetryAfterSeconds = "5";

// Reads the next request into `request`. False when the connection is to end: it closed, timed
// out, was cancelled, or sent a request we refused (that refusal is answered here). The parser lives
// in this frame only, so it is gone while the handler runs.
asio::awaitable<bool> read_request(State& state, Session& session, HttpServerRequest& request,
                                   RequestShape& shape, RequestMemory& memory) {
  const HttpServerOptions& options = state.options;
  detail::RequestParser parser;
  detail::limit_request(parser, options);
  // Beast holds a chunk line or a trailer whole in the buffer before parsing it.
  session.buffer.max_size(detail::read_buffer_limit(options.max_header_size));
  error_code ec;
  session.stream.expires_at(deadline_after(std::chrono::steady_clock::now(), options.idle_timeout));
  ec = co_await detail::read_head(session.stream, session.buffer, parser);
  session.idle = false;
  bool no_room = false;
  if (!ec && !parser.is_done()) {
    const BodyRead body = co_await read_body(state, session, parser, memory);
    ec = body.ec;
    no_room = body.no_room;
  }
  session.stream.expires_never();
  if (ec == asio::error::operation_aborted) co_return false;
  if (int status = no_room ? 503 : detail::refusal_status(ec)) {
    HttpResponse refusal = plain_error(status);
    if (no_room) {
      logger().warning(
          "Refused a large request body with 503: the bodies being read took the memory they may "
          "(max_body_memory) for the whole request time-out");
      refusal.headers.set("Retry-After", kRetryAfterSeconds);
    }
    const RequestShape closing{.keep_alive = false};
    co_await send_response(session, refusal, closing, false);
    co_await lingering_close(session);
    co_return false;
  }
  if (ec) co_return false;  // closed, reset or timed out: nothing to answer

  detail::take_request(parser, request);
  memory.body_bytes = request.body.capacity();
  auto& message = parser.get();
  request.remote_address = session.remote_address;
  shape.keep_alive = parser.connection_reusable();
  shape.http10 = message.version() < 11;
  co_return true;
}

asio::awaitable<void> serve_connection(std::shared_ptr<State> state, std::shared_ptr<Session> session,
                                       std::shared_ptr<Context> server_context) {
  const auto& options = state->options;
  try {
    while (!state->stopping) {
      session->idle = true;
      session->idle_since = std::chrono::steady_clock::now();
      if (state->room_wanted && state->io) state->io->room.cancel();
      RequestMemory memory;  // declared first: it outlives the body it counts
      HttpServerRequest request;
      request.loopback_server = state->loopback;
      RequestShape shape;
      if (!co_await read_request(*state, *session, request, shape, memory)) break;
      shape.keep_alive = shape.keep_alive && !state->stopping;

      Dispatch dispatch = find_route(*state, request);
      if (!dispatch.route) {
        co_await send_no_route(*session, dispatch, shape, request.method == "HEAD");
      } else {
        // Each request's handler sees the server's context as it is now, and its writes stay its own.
        session->context->renew_from(*server_context);
        watch_peer(session, options.max_header_size);
        std::exception_ptr failure;
        try {
          if (auto* plain = std::get_if<HttpHandler>(&dispatch.route->handler)) {
            co_await serve_plain(*session, *plain, request, shape);
          } else {
            co_await serve_stream(*session, std::get<HttpStreamHandler>(dispatch.route->handler), request,
                                  shape, memory);
          }
        } catch (...) {
          failure = std::current_exception();
        }
        stop_watch(*session);
        if (failure) std::rethrow_exception(failure);
      }
      if (session->peer_gone || !shape.keep_alive || !session->stream.socket().is_open()) break;
    }
  } catch (...) {
    // A failed write or a cancelled session ends this connection only; the server carries on.
  }
  error_code ignored;
  session->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  session->stream.socket().close(ignored);
  end_session(*state, session);
}

// Failures that a retry at once cannot mend: the process or the system is out of descriptors or
// memory. Anything else (a client that gave up before we took its connection) is passed over.
bool needs_pause(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

// How long a session must have been idle before it gives way: a connection just taken has its
// request on the way.
constexpr auto kIdleBeforeGivingWay = std::chrono::seconds(1);

// Closes the session idle longest, once it has been idle for kIdleBeforeGivingWay, to make room for
// a connection waiting to be taken: a client whose idle connection is closed opens another when it
// has a request, as it must once the idle time-out passes. When it has been idle for less, the
// moment it will have been; none while another closes for that, or when none is idle.
std::chrono::steady_clock::time_point give_way(State& state) {
  constexpr auto kNone = std::chrono::steady_clock::time_point::max();
  if (state.giving_way != 0) return kNone;
  Session* longest = nullptr;
  for (const auto& session : state.sessions)
    if (session->idle && (!longest || session->idle_since < longest->idle_since)) longest = session.get();
  if (!longest) return kNone;
  const auto due = longest->idle_since + kIdleBeforeGivingWay;
  if (std::chrono::steady_clock::now() < due) return due;
  longest->giving_way = true;
  ++state.giving_way;
  longest->cancel.emit(asio::cancellation_type::terminal);
  return kNone;
}

// Waits until a session ends or turns idle, or the room timer's deadline passes.
asio::awaitable<void> wait_for_room(State& state) {
  state.room_wanted = true;
  error_code ignored;
  co_await state.io->room.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  state.room_wanted = false;
}

bool full(const State& state) {
  return state.options.max_connections != 0 && state.sessions.size() >= state.options.max_connections;
}

// At max_connections, accepting waits until a connection waits to be taken (in the listen backlog)
// and then until there is room for it: the connection idle longest gives way, else the next one
// to end makes room. False once the listener has closed.
asio::awaitable<bool> room_to_accept(State& state) {
  if (!full(state)) {
    state.said_full = false;
    co_return true;
  }
  error_code ec;
  co_await state.io->acceptor.async_wait(tcp::acceptor::wait_read,
                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec || state.stopping) co_return false;
  if (!state.said_full)
    logger().warning(
        "Holding %d connections on port %d, as many as it takes (max_connections): new ones wait to "
        "be taken until one closes",
        static_cast<int64_t>(state.sessions.size()), static_cast<int64_t>(state.port));
  state.said_full = true;
  while (full(state) && !state.stopping) {
    state.io->room.expires_at(give_way(state));
    co_await wait_for_room(state);
  }
  co_return !state.stopping;
}

// Waits before the next accept after a failure that a retry at once cannot mend: retrying at once
// would spin and starve the connections already open. The connection idle longest gives way, and
// the wait ends as soon as a session ends or turns idle; else each failure in a row doubles it.
asio::awaitable<void> pause_accepting(State& state, std::chrono::milliseconds& pause) {
  pause = std::min(pause.count() == 0 ? std::chrono::milliseconds(10) : pause * 2,
                   std::chrono::milliseconds(1000));
  state.io->room.expires_at(std::min(give_way(state), std::chrono::steady_clock::now() + pause));
  co_await wait_for_room(state);
}

// Takes one connection and starts serving it; false once the listener has closed. Out of
// descriptors or memory, accepting pauses (`pause`), said once for the whole episode and again
// when a connection is taken.
asio::awaitable<bool> accept_one(const std::shared_ptr<State>& state,
                                 const std::shared_ptr<Context>& server_context,
                                 std::chrono::milliseconds& pause) {
  error_code ec;
  auto& acceptor = state->io->acceptor;
  tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return false;
  if (ec && needs_pause(ec)) {
    if (pause.count() == 0)
      logger().error("Cannot accept connections on port %d: %s; retrying", static_cast<int64_t>(state->port),
                     ec.message());
    co_await pause_accepting(*state, pause);
    co_return true;
  }
  if (ec) co_return true;
  if (pause.count() != 0) {
    logger().info("Accepting connections on port %d again", static_cast<int64_t>(state->port));
    pause = std::chrono::milliseconds(0);
  }
  socket.set_option(tcp::no_delay(true), ec);
  socket.non_blocking(true, ec);  // the peer watch reads what is there without waiting
  auto session = std::make_shared<Session>(std::move(socket), state->options.request_timeout);
  auto remote = session->stream.socket().remote_endpoint(ec);
  if (!ec) session->remote_address = remote.address().to_string() + ":" + std::to_string(remote.port());
  state->sessions.push_back(session);
  try {
    asio::any_io_executor connection_executor = ContextExecutor(state->executor, session->context);
    asio::co_spawn(connection_executor, serve_connection(state, session, server_context),
                   asio::bind_cancellation_slot(session->cancel.slot(), asio::detached));
  } catch (...) {
    state->sessions.remove(session);  // no session left that nothing serves, for a stop to wait on
    throw;
  }
  co_return true;
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
  // The context of whoever runs the server: each request starts from what it holds then.
  std::shared_ptr<Context> server_context = Context::current().weak_from_this().lock();
  if (!server_context) server_context = Context::current().copy();
  std::chrono::milliseconds pause{0};  // while accepting fails; none while it succeeds
  while (!state->stopping) {
    bool failed = false;
    try {
      if (!co_await room_to_accept(*state)) break;
      if (!co_await accept_one(state, server_context, pause)) break;
    } catch (...) {
      // Whatever else fails while taking a connection (no memory for its session, a log record
      // that cannot be written) pauses accepting as well: the server goes on after the pause.
      if (is_cancellation(std::current_exception())) throw;
      failed = true;
      if (pause.count() == 0) {
        try {
          logger().exception("Cannot accept connections on port %d; retrying",
                             static_cast<int64_t>(state->port));
        } catch (...) {
          // The record failed as the accept did; accepting goes on all the same.
        }
      }
    }
    if (failed) co_await pause_accepting(*state, pause);
  }
}

void cancel_sessions(State& state, bool idle_only) {
  // Emitting may end a session at once; work on a copy of the list.
  auto sessions = state.sessions;
  for (auto& session : sessions) {
    if (!idle_only || session->idle) session->cancel.emit(asio::cancellation_type::terminal);
  }
}

// The chunk-size line of a chunked body.
std::string chunk_size_line(std::size_t size) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size, 16);
  std::string line(digits, end);
  line += "\r\n";
  return line;
}

}  // namespace

void ResponseWriter::prepare(int status, Headers headers) {
  if (impl_.started) throw RuntimeError("the response has already started");
  // An HTTP/1.0 client gets the body unframed, ended by the end of the connection.
  if (impl_.shape.http10) impl_.shape.keep_alive = false;
  impl_.head = response_head(status, {}, headers, std::nullopt, !impl_.shape.http10, impl_.shape);
}

asio::awaitable<void> ResponseWriter::start(int status, Headers headers) {
  prepare(status, std::move(headers));
  impl_.begin();
  // A stream may stay open for long: the read buffer goes back now, unless it holds a next request.
  impl_.session.buffer.shrink_to_fit();
  std::string head = std::move(*impl_.head);
  impl_.head.reset();
  const std::array<asio::const_buffer, 1> buffers{asio::buffer(head)};
  co_await write_all(impl_.session, buffers, "sending the response head");
}

asio::awaitable<void> ResponseWriter::send(std::string_view data, bool last) {
  if (impl_.finished) throw RuntimeError("the response has already ended");
  if (!impl_.started && !impl_.head) prepare(200);
  const bool chunked = !impl_.shape.http10;
  std::string head;
  if (!impl_.started) {
    head = std::move(*impl_.head);
    impl_.head.reset();
    impl_.begin();
    if (!last) impl_.session.buffer.shrink_to_fit();
  }
  std::string size_line = chunked && !data.empty() ? chunk_size_line(data.size()) : std::string();
  const std::string_view after_data = chunked && !data.empty() ? "\r\n" : "";
  const std::string_view end = chunked && last ? "0\r\n\r\n" : "";
  std::array<asio::const_buffer, 5> buffers{
      asio::buffer(head), asio::buffer(size_line), asio::buffer(data.data(), data.size()),
      asio::buffer(after_data.data(), after_data.size()), asio::buffer(end.data(), end.size())};
  if (last) impl_.finished = true;
  co_await write_all(impl_.session, buffers, "sending to the client");
}

asio::awaitable<void> ResponseWriter::write(std::string_view data) {
  if (data.empty() && impl_.started) co_return;  // an empty chunk would end the body
  co_await send(data, false);
}

// Not a coroutine: GCC 12 mishandles defaulted class-type parameters of coroutines.
asio::awaitable<void> ResponseWriter::finish(std::string_view data) { return send(data, true); }

asio::awaitable<void> ResponseWriter::reply(int status, Headers headers, std::string_view body) {
  if (impl_.started) throw RuntimeError("the response has already started");
  impl_.begin();
  impl_.finished = true;
  impl_.head.reset();
  const std::string head = response_head(status, {}, headers, body.size(), false, impl_.shape);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body.data(), body.size())};
  const std::span<const asio::const_buffer> parts(buffers.data(), has_body(status) ? 2 : 1);
  co_await write_all(impl_.session, parts, "sending the response");
}

bool ResponseWriter::started() const noexcept { return impl_.started; }

HttpServer::HttpServer(asio::any_io_executor executor) : HttpServer(std::move(executor), HttpServerOptions{}) {}

HttpServer::HttpServer(asio::any_io_executor executor, HttpServerOptions options)
    : state_(std::make_shared<State>(std::move(executor), std::move(options))) {}

HttpServer::~HttpServer() {
  state_->stopping = true;
  if (state_->io) {
    error_code ignored;
    state_->io->acceptor.close(ignored);
    state_->io->room.cancel();
  }
  cancel_sessions(*state_, false);
}

void HttpServer::route(std::string method, std::string pattern, HttpHandler handler) {
  state_->routes.push_back(ServerRoute{std::move(method), RoutePattern(pattern), std::move(handler)});
}

void HttpServer::route_stream(std::string method, std::string pattern, HttpStreamHandler handler) {
  state_->routes.push_back(ServerRoute{std::move(method), RoutePattern(pattern), std::move(handler)});
}

std::uint16_t HttpServer::start() {
  auto& state = *state_;
  if (!state.io) throw RuntimeError("the server's loop has ended");
  const auto& options = state.options;
  auto& acceptor = state.io->acceptor;
  error_code ec;
  auto address = asio::ip::make_address(options.host, ec);
  if (ec) throw ValueError("cannot listen on '" + options.host + "': not an IP address");
  tcp::endpoint endpoint(address, options.port);
  const std::string where = host_port(options.host, options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    throw_io_error(ec, "listening on " + where);
  }
  state.port = acceptor.local_endpoint().port();
  state.loopback = address.is_loopback();
  asio::co_spawn(state.executor, accept_loop(state_), asio::detached);
  return state.port;
}

std::uint16_t HttpServer::port() const noexcept { return state_->port; }

std::size_t HttpServer::open_connections() const noexcept { return state_->sessions.size(); }

asio::awaitable<void> HttpServer::stop(std::chrono::milliseconds grace) {
  auto state = state_;
  state->stopping = true;
  if (!state->io) co_return;  // its loop has ended, and everything with it
  auto& io = *state->io;
  error_code ec;
  io.acceptor.close(ec);
  io.room.cancel();
  cancel_sessions(*state, true);
  if (!state->sessions.empty()) {
    io.drained.expires_after(grace);
    co_await io.drained.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!state->sessions.empty()) {
    cancel_sessions(*state, false);
    io.drained.expires_at(asio::steady_timer::time_point::max());
    co_await io.drained.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace ornil::rt
