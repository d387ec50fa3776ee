#include "runtime/http/server.hpp"

#include "runtime/async/context_executor.hpp"
#include "runtime/http/detail/request_head.hpp"

#include <deque>
#include <list>
#include <variant>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

#include "runtime/async/context_executor.hpp"
#include "runtime/http/io_error.hpp"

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

struct Route {
  std::string method;
  std::vector<std::string> segments;  // "{name}" marks a parameter
  std::variant<HttpHandler, HttpStreamHandler> handler;
};

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool is_param(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Matches encoded path segments against a pattern, decoding parameter values.
bool match(const Route& route, const std::vector<std::string_view>& encoded,
           std::map<std::string, std::string, std::less<>>& params) {
  if (route.segments.size() != encoded.size()) return false;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto& want = route.segments[i];
    auto decoded = boost::urls::make_pct_string_view(encoded[i]);
    if (!decoded) return false;
    if (is_param(want)) {
      if (encoded[i].empty()) return false;
      params[want.substr(1, want.size() - 2)] = decoded->decode();
    } else if (decoded->decode() != want) {
      return false;
    }
  }
  return true;
}

struct Session {
  explicit Session(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  asio::cancellation_signal cancel;
  bool idle = true;
  bool peer_gone = false;
  std::string remote_address;
};

}  // namespace

struct HttpServer::State {
  State(asio::any_io_executor ex, HttpServerOptions o)
      : executor(std::move(ex)), options(std::move(o)), acceptor(executor), drained(executor) {}

  asio::any_io_executor executor;
  HttpServerOptions options;
  tcp::acceptor acceptor;
  std::deque<Route> routes;  // a deque: adding routes moves none that a request is using
  std::list<std::shared_ptr<Session>> sessions;
  bool stopping = false;
  asio::steady_timer drained;  // cancelled when the last session ends during a stop
  std::uint16_t port = 0;
};

struct ResponseWriter::Impl {
  Session& session;
  bool started = false;
  bool keep_alive = true;
};

namespace {

using State = HttpServer::State;

http::response<http::string_body> make_response(const HttpResponse& from, bool keep_alive, bool head_only) {
  http::response<http::string_body> response{static_cast<http::status>(from.status), 11};
  if (!from.reason.empty()) response.reason(from.reason);
  for (const auto& [name, value] : from.headers) response.insert(name, value);
  response.body() = from.body;
  response.keep_alive(keep_alive);
  response.prepare_payload();
  if (head_only) response.body().clear();
  return response;
}

// The wire message lives in this frame only, not in the callers' frames that last a whole request.
asio::awaitable<void> send_response(Session& session, const HttpResponse& from, bool keep_alive,
                                    bool head_only) {
  auto response = make_response(from, keep_alive, head_only);
  error_code ec;
  co_await http::async_write(session.stream, response, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw_io_error(ec, "sending the response");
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

// Its own frame, so the timer costs nothing to watchers that never get here.
asio::awaitable<void> wait_until_cancelled() {
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await forever.async_wait(asio::use_awaitable);
}

// Reads from the idle side of the socket while a handler runs: returns when the client closes.
// Bytes of a pipelined next request are kept for the next parse. A handler may run for as long as
// a stream lasts, so the read buffer is given back first and the peer is read a few bytes at a time:
// a connection that sends nothing more holds no buffer.
asio::awaitable<void> watch_peer(Session& session, std::size_t limit) {
  session.buffer.shrink_to_fit();
  while (session.buffer.size() < limit) {
    error_code ec;
    char bytes[16];
    std::size_t n = co_await session.stream.async_read_some(asio::buffer(bytes),
                                                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw CancelledError();
    if (ec) co_return;
    session.buffer.commit(asio::buffer_copy(session.buffer.prepare(n), asio::buffer(bytes, n)));
  }
  // Enough pipelined input is waiting; stop reading and wait to be cancelled.
  co_await wait_until_cancelled();
}

// Runs the handler while watching the peer. Returns false when the client went away (the handler
// was cancelled then). Ordinary handler errors are caught by `work` itself.
asio::awaitable<bool> run_watched(Session& session, asio::awaitable<void> work, std::size_t limit) {
  session.stream.expires_never();
  auto executor = co_await asio::this_coro::executor;
  // Each request's handler runs in its own copy of the server's context, so context variables one
  // handler sets are never seen by another request.
  asio::any_io_executor handler_executor = ContextExecutor(executor, Context::current().copy());
  auto [order, work_error, watch_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(handler_executor, std::move(work), asio::deferred),
          asio::co_spawn(executor, watch_peer(session, limit), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1 && !watch_error) {
    session.peer_gone = true;
    co_return false;
  }
  if (work_error) std::rethrow_exception(work_error);
  co_return true;
}

struct Dispatch {
  const Route* route = nullptr;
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
    if (!match(route, segments, params)) continue;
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

asio::awaitable<void> send_no_route(Session& session, const Dispatch& dispatch, bool keep_alive,
                                    bool head_only) {
  HttpResponse refusal = plain_error(dispatch.error_status);
  if (dispatch.error_status == 405) refusal.headers.set("Allow", dispatch.allow);
  co_await send_response(session, refusal, keep_alive, head_only);
}

asio::awaitable<void> serve_stream(Session& session, const HttpStreamHandler& handler,
                                   const HttpServerRequest& request, bool& keep_alive, std::size_t limit) {
  ResponseWriter::Impl writer_impl{session};
  writer_impl.keep_alive = keep_alive;
  ResponseWriter writer(writer_impl);
  bool failed = false;
  auto work = [&]() -> asio::awaitable<void> {
    try {
      co_await handler(request, writer);
    } catch (...) {
      current_ordinary_error();
      failed = true;
    }
  };
  bool peer_there = co_await run_watched(session, work(), limit);
  if (!peer_there) co_return;
  if (failed && writer.started()) {
    // The head is out; cutting the connection is the only way left to say the body is incomplete.
    keep_alive = false;
    session.stream.socket().close();
    co_return;
  }
  if (failed) {
    const HttpResponse error = plain_error(500);
    co_await send_response(session, error, keep_alive, false);
    co_return;
  }
  if (!writer.started()) co_await writer.start(200);
  error_code ec;
  co_await asio::async_write(session.stream, http::make_chunk_last(),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw_io_error(ec, "ending the response");
}

asio::awaitable<void> serve_plain(Session& session, const HttpHandler& handler,
                                  const HttpServerRequest& request, bool keep_alive, std::size_t limit) {
  std::optional<HttpResponse> response;
  auto work = [&]() -> asio::awaitable<void> {
    try {
      response = co_await handler(request);
    } catch (...) {
      current_ordinary_error();
      response.reset();
    }
  };
  if (!co_await run_watched(session, work(), limit)) co_return;
  if (!response) response = plain_error(500);
  co_await send_response(session, *response, keep_alive, request.method == "HEAD");
}

void end_session(State& state, const std::shared_ptr<Session>& session) {
  state.sessions.remove(session);
  if (state.stopping && state.sessions.empty()) state.drained.cancel();
}

// Reads the next request into `request`. False when the connection is to end: it closed, timed
// out, was cancelled, or sent a request we refused (that refusal is answered here). The parser lives
// in this frame only, so it is gone while the handler runs.
asio::awaitable<bool> read_request(const HttpServerOptions& options, Session& session,
                                   HttpServerRequest& request, bool& keep_alive) {
  detail::RequestParser parser;
  detail::limit_request(parser, options);
  error_code ec;
  session.stream.expires_after(options.idle_timeout);
  co_await http::async_read_header(session.stream, session.buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
  session.idle = false;
  if (!ec && !parser.is_done()) {
    session.stream.expires_after(options.request_timeout);
    co_await http::async_read(session.stream, session.buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec == asio::error::operation_aborted) co_return false;
  if (int status = detail::refusal_status(ec)) {
    auto response = make_response(plain_error(status), false, false);
    session.stream.expires_after(options.request_timeout);
    co_await http::async_write(session.stream, response, asio::redirect_error(asio::use_awaitable, ec));
    co_await lingering_close(session);
    co_return false;
  }
  if (ec) co_return false;  // closed, reset or timed out: nothing to answer

  detail::take_request(parser, request);
  auto& message = parser.get();
  request.remote_address = session.remote_address;
  keep_alive = message.keep_alive();
  co_return true;
}

asio::awaitable<void> serve_connection(std::shared_ptr<State> state, std::shared_ptr<Session> session) {
  const auto& options = state->options;
  try {
    while (!state->stopping) {
      session->idle = true;
      HttpServerRequest request;
      bool keep_alive = false;
      if (!co_await read_request(options, *session, request, keep_alive)) break;
      keep_alive = keep_alive && !state->stopping;

      Dispatch dispatch = find_route(*state, request);
      if (!dispatch.route) {
        co_await send_no_route(*session, dispatch, keep_alive, request.method == "HEAD");
      } else if (auto* plain = std::get_if<HttpHandler>(&dispatch.route->handler)) {
        co_await serve_plain(*session, *plain, request, keep_alive, options.max_header_size);
      } else {
        co_await serve_stream(*session, std::get<HttpStreamHandler>(dispatch.route->handler), request,
                              keep_alive, options.max_header_size);
      }
      if (session->peer_gone || !keep_alive || !session->stream.socket().is_open()) break;
    }
  } catch (...) {
    // A failed write or a cancelled session ends this connection only; the server carries on.
  }
  error_code ignored;
  session->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  session->stream.socket().close(ignored);
  end_session(*state, session);
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
  while (!state->stopping) {
    error_code ec;
    tcp::socket socket = co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) break;
    if (ec) continue;  // e.g. out of descriptors for a moment; keep serving the others
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(std::move(socket));
    auto remote = session->stream.socket().remote_endpoint(ec);
    if (!ec) session->remote_address = remote.address().to_string() + ":" + std::to_string(remote.port());
    state->sessions.push_back(session);
    asio::co_spawn(state->executor, serve_connection(state, session),
                   asio::bind_cancellation_slot(session->cancel.slot(), asio::detached));
  }
}

void cancel_sessions(State& state, bool idle_only) {
  // Emitting may end a session at once; work on a copy of the list.
  auto sessions = state.sessions;
  for (auto& session : sessions) {
    if (!idle_only || session->idle) session->cancel.emit(asio::cancellation_type::terminal);
  }
}

}  // namespace

asio::awaitable<void> ResponseWriter::start(int status, Headers headers) {
  if (impl_.started) throw RuntimeError("the response has already started");
  http::response<http::empty_body> head{static_cast<http::status>(status), 11};
  for (const auto& [name, value] : headers) head.insert(name, value);
  head.keep_alive(impl_.keep_alive);
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer{head};
  impl_.started = true;
  error_code ec;
  co_await http::async_write_header(impl_.session.stream, serializer,
                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw_io_error(ec, "sending the response head");
}

asio::awaitable<void> ResponseWriter::write(std::string_view data) {
  if (!impl_.started) co_await start(200);
  if (data.empty()) co_return;  // an empty chunk would end the body
  error_code ec;
  co_await asio::async_write(impl_.session.stream, http::make_chunk(asio::buffer(data.data(), data.size())),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw_io_error(ec, "sending to the client");
}

bool ResponseWriter::started() const noexcept { return impl_.started; }

HttpServer::HttpServer(asio::any_io_executor executor, HttpServerOptions options)
    : state_(std::make_shared<State>(std::move(executor), std::move(options))) {}

HttpServer::~HttpServer() {
  state_->stopping = true;
  error_code ignored;
  state_->acceptor.close(ignored);
  cancel_sessions(*state_, false);
}

void HttpServer::route(std::string method, std::string pattern, HttpHandler handler) {
  Route route{std::move(method), {}, std::move(handler)};
  for (auto segment : split_path(pattern)) route.segments.emplace_back(segment);
  state_->routes.push_back(std::move(route));
}

void HttpServer::route_stream(std::string method, std::string pattern, HttpStreamHandler handler) {
  Route route{std::move(method), {}, std::move(handler)};
  for (auto segment : split_path(pattern)) route.segments.emplace_back(segment);
  state_->routes.push_back(std::move(route));
}

std::uint16_t HttpServer::start() {
  auto& state = *state_;
  const auto& options = state.options;
  error_code ec;
  auto address = asio::ip::make_address(options.host, ec);
  if (ec) throw ValueError("cannot listen on '" + options.host + "': not an IP address");
  tcp::endpoint endpoint(address, options.port);
  const std::string where = options.host + ":" + std::to_string(options.port);
  state.acceptor.open(endpoint.protocol(), ec);
  if (!ec) state.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) state.acceptor.bind(endpoint, ec);
  if (!ec) state.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    state.acceptor.close(ignored);
    throw_io_error(ec, "listening on " + where);
  }
  state.port = state.acceptor.local_endpoint().port();
  asio::co_spawn(state.executor, accept_loop(state_), asio::detached);
  return state.port;
}

std::uint16_t HttpServer::port() const noexcept { return state_->port; }

std::size_t HttpServer::open_connections() const noexcept { return state_->sessions.size(); }

asio::awaitable<void> HttpServer::stop(std::chrono::milliseconds grace) {
  auto state = state_;
  state->stopping = true;
  error_code ec;
  state->acceptor.close(ec);
  cancel_sessions(*state, true);
  if (!state->sessions.empty()) {
    state->drained.expires_after(grace);
    co_await state->drained.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!state->sessions.empty()) {
    cancel_sessions(*state, false);
    state->drained.expires_at(asio::steady_timer::time_point::max());
    co_await state->drained.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace ornil::rt
