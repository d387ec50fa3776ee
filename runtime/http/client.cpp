#include "runtime/http/client.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "runtime/async/loop_binding.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/detail/read_message.hpp"
#include "runtime/http/header_field.hpp"
#include "runtime/http/io_error.hpp"
#include "runtime/http/proxy.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/value.hpp"

namespace ornil::rt {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// How much a read of a large buffered body asks the socket for at once. The connection's buffer
// otherwise stays as small as the response heads made it, and each read would take only that much
// (512 bytes and up): thousands of system calls for a body of a few MiB.
constexpr std::size_t kLargeRead = 64 * 1024;

using ResponseParser = detail::MessageParser<false, http::buffer_body>;

// A connection belongs to the loop it was opened on: when that loop ends, its socket and TLS state
// go with it, wherever the connection then is (idle in the pool, or under a response stream), and
// what is left only says that it is closed.
struct Connection {
  using Stream = std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>>;

  Connection(std::string key, beast::tcp_stream tcp)
      : key(std::move(key)),
        stream(std::in_place, std::in_place_index<0>, std::move(tcp)),
        loop(this->tcp().get_executor(), [this] {
          stream.reset();
          buffer = {};
        }) {}

  // False once the loop it was opened on has ended.
  bool open() const noexcept { return stream.has_value(); }
  beast::tcp_stream& tcp() {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, *stream);
  }

  std::string key;
  std::optional<Stream> stream;
  beast::flat_buffer buffer;
  bool reused = false;
  LoopBinding loop;  // last: destroyed first, before what it would release
};

// Limits the next socket operation to its own time-out and to the overall deadline, if any.
void arm(Connection& conn, std::chrono::milliseconds per_operation,
         std::optional<Clock::time_point> deadline) {
  std::optional<Clock::time_point> at = deadline;
  if (per_operation.count() > 0) {
    auto own = deadline_after(Clock::now(), per_operation);
    if (!at || own < *at) at = own;
  }
  if (at) {
    conn.tcp().expires_at(*at);
  } else {
    conn.tcp().expires_never();
  }
}

// A pooled connection the peer has closed (or sent stray bytes on) while it sat idle.
bool idle_connection_usable(Connection& conn) {
  if (!conn.open()) return false;
  auto& socket = conn.tcp().socket();
  if (!socket.is_open() || conn.buffer.size() != 0) return false;
  error_code ec;
  socket.non_blocking(true, ec);
  if (ec) return false;
  char byte;
  socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  error_code ignored;
  socket.non_blocking(false, ignored);
  return ec == asio::error::would_block;
}

// Errors that mean a reused connection had been closed by the peer before our request reached it.
bool stale_connection_error(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
         ec == asio::ssl::error::stream_truncated;
}

bool idempotent(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"}) {
    if (method == m) return true;
  }
  return false;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::string host_port(const HttpUrl& url) { return ornil::rt::host_port(url.host, url.port); }

// Where a request goes: the origin, and the proxy in between if any.
struct RequestRoute {
  HttpUrl url;
  std::optional<HttpUrl> proxy;

  // Plain HTTP through a proxy is sent to the proxy itself in absolute form; HTTPS tunnels through it.
  bool absolute_form() const { return proxy && !url.is_tls(); }
  std::string pool_key() const {
    if (absolute_form()) return "proxy " + host_port(*proxy);
    std::string key = url.scheme + "://" + host_port(url);
    if (proxy) key += " via " + host_port(*proxy);
    return key;
  }
};

}  // namespace

struct HttpClient::State {
  explicit State(HttpClientOptions o) : options(std::move(o)) {
    if (options.trust_env) proxies = proxy_settings_from_env();
  }

  asio::ssl::context& tls_context() {
    if (!tls) {
      auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3);
      error_code ec;
      context->set_default_verify_paths(ec);
      if (!options.ca_file.empty()) {
        context->load_verify_file(options.ca_file, ec);
        if (ec) throw ValueError("cannot load CA file '" + options.ca_file + "': " + ec.message());
      }
      context->set_verify_mode(asio::ssl::verify_peer);
      tls = std::move(context);
    }
    return *tls;
  }

  // The newest idle connection of the loop `executor` runs on that the peer has kept open. The closed
  // ones go, and so do those of loops that have ended; those of another loop still running stay.
  std::unique_ptr<Connection> take_idle(const std::string& key, const asio::any_io_executor& executor) {
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto& list = it->second;
    for (std::size_t i = list.size(); i-- > 0;) {
      if (list[i]->open() && !list[i]->loop.on(executor)) continue;
      auto conn = std::move(list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      if (idle_connection_usable(*conn)) return conn;
    }
    return nullptr;
  }

  void put_idle(std::unique_ptr<Connection> conn) {
    if (!conn->open()) return;
    auto& list = idle[conn->key];
    std::erase_if(list, [](const std::unique_ptr<Connection>& kept) { return !kept->open(); });
    if (list.size() >= options.max_idle_per_host) return;
    conn->tcp().expires_never();
    // A large body's read-ahead room is not kept while the connection waits.
    if (conn->buffer.size() == 0 && conn->buffer.capacity() > kLargeRead) conn->buffer.shrink_to_fit();
    conn->reused = true;
    list.push_back(std::move(conn));
  }

  HttpClientOptions options;
  ProxySettings proxies;
  std::unique_ptr<asio::ssl::context> tls;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Connection>>> idle;
};

struct HttpResponseStream::Impl {
  std::weak_ptr<HttpClient::State> owner;
  std::unique_ptr<Connection> conn;
  std::optional<ResponseParser> parser;
  int status = 0;
  std::string reason;
  Headers headers;
  std::string url;
  std::string where;  // host:port, for messages
  std::optional<Clock::time_point> deadline;
  std::chrono::milliseconds read_timeout{0};
  std::size_t max_body_size = 0;
  bool finished = false;
  std::array<char, 16 * 1024> chunk{};

  void drop_connection() {
    conn.reset();
    finished = true;
  }

  // The body is complete: the connection goes back to the pool when the peer lets us keep it.
  void end_of_body() {
    finished = true;
    auto state = owner.lock();
    if (state && conn && parser->connection_reusable()) state->put_idle(std::move(conn));
    conn.reset();
  }
};

namespace {

using StreamImpl = HttpResponseStream::Impl;

asio::awaitable<std::unique_ptr<Connection>> connect(HttpClient::State& state, const RequestRoute& route) {
  const auto& options = state.options;
  const HttpUrl& dial = route.proxy ? *route.proxy : route.url;
  const std::string where = host_port(dial);
  auto executor = co_await asio::this_coro::executor;

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  if (auto address = asio::ip::make_address(dial.host, ec); !ec) {
    endpoints.emplace_back(address, dial.port);
  } else {
    tcp::resolver resolver(executor);
    auto results = co_await resolver.async_resolve(dial.host, std::to_string(dial.port),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw_io_error(ec, "resolving " + dial.host);
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  beast::tcp_stream tcp(executor);
  tcp.expires_at(deadline_after(Clock::now(), options.connect_timeout));
  // Each address in turn, its socket opened here: Asio's connect over a range reports a socket it
  // could not open (no descriptor left) as an aborted operation, which would read as cancellation.
  for (std::size_t i = 0;; ++i) {
    if (i == endpoints.size()) throw ConnectionError("connecting to " + where + " failed: no address");
    tcp.socket().open(endpoints[i].protocol(), ec);
    if (ec)
      throw SocketError("connecting to " + where + " failed: no socket could be opened: " + ec.message());
    co_await tcp.async_connect(endpoints[i], asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) break;
    const bool last = i + 1 == endpoints.size();
    if (last || ec == beast::error::timeout || ec == asio::error::operation_aborted)
      throw_io_error(ec, "connecting to " + where);
    error_code ignored;
    tcp.socket().close(ignored);
  }
  tcp.socket().set_option(tcp::no_delay(true), ec);

  if (route.proxy && route.url.is_tls()) {
    const std::string authority = host_port(route.url);
    http::request<http::empty_body> connect_request{http::verb::connect, authority, 11};
    connect_request.set(http::field::host, authority);
    co_await http::async_write(tcp, connect_request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw_io_error(ec, "opening a tunnel through proxy " + where);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> reply;
    reply.skip(true);  // a 2xx answer to CONNECT has no body: the tunnel starts right after the head
    co_await http::async_read(tcp, buffer, reply, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw_io_error(ec, "opening a tunnel through proxy " + where);
    if (reply.get().result_int() / 100 != 2) {
      throw ConnectionError("proxy " + where + " refused the tunnel to " + authority + ": " +
                            std::to_string(reply.get().result_int()) + " " +
                            std::string(reply.get().reason()));
    }
  }

  auto conn = std::make_unique<Connection>(RequestRoute{route}.pool_key(), std::move(tcp));
  if (route.url.is_tls()) {
    auto& context = state.tls_context();
    beast::tcp_stream plain = std::move(std::get<0>(*conn->stream));
    auto& tls = conn->stream->emplace<1>(std::move(plain), context);
    SSL* ssl = tls.native_handle();
    const std::string& host = route.url.host;
    const std::string what = "TLS handshake with " + host_port(route.url);
    // OpenSSL checks the name itself, rather than a verify callback, so that its verdict on a
    // mismatch names it ("hostname mismatch") instead of an unspecified failure.
    bool checks_name;
    if (is_ip_literal(host)) {
      checks_name = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      checks_name = SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!checks_name) throw ConnectionError(what + " failed: OpenSSL could not take the host name to check");
    tls.set_verify_mode(asio::ssl::verify_peer);
    co_await tls.async_handshake(asio::ssl::stream_base::client,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw_tls_handshake_error(ec, SSL_get_verify_result(ssl), host, what);
  }
  co_return conn;
}

// The request as sent: its body is the caller's text itself, not a copy (it outlives the exchange).
using OutgoingRequest = http::request<http::span_body<const char>>;

OutgoingRequest build_request(const std::string& method, const RequestRoute& route, const Headers& headers,
                              const std::string& body) {
  OutgoingRequest request;
  request.version(11);
  if (auto verb = http::string_to_verb(method); verb != http::verb::unknown) {
    request.method(verb);
  } else {
    request.method_string(method);
  }
  request.target(route.absolute_form() ? route.url.text() : route.url.target);
  if (!headers.contains("Host")) request.set(http::field::host, route.url.authority());
  for (const auto& [name, value] : headers) {
    check_header_field(name, value);
    request.insert(name, value);
  }
  request.body() = {body.data(), body.size()};
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") request.prepare_payload();
  return request;
}

// Writes the request and reads the response head on one connection. Returns the error, if any,
// so the caller can decide whether a stale pooled connection deserves one more try.
asio::awaitable<error_code> exchange(StreamImpl& impl, OutgoingRequest& request,
                                     const HttpClientOptions& options) {
  error_code ec;
  auto& conn = *impl.conn;
  arm(conn, options.read_timeout, impl.deadline);
  co_await std::visit(
      [&](auto& s) { return http::async_write(s, request, asio::redirect_error(asio::use_awaitable, ec)); },
      *conn.stream);
  if (ec) co_return ec;
  impl.parser.emplace();
  impl.parser->header_limit(static_cast<std::uint32_t>(options.max_header_size));
  // Beast holds a chunk line or a trailer whole in the buffer before parsing it.
  conn.buffer.max_size(detail::read_buffer_limit(options.max_header_size));
  impl.parser->body_limit(boost::none);  // buffered reads enforce max_body_size themselves
  if (request.method() == http::verb::head) impl.parser->skip(true);
  arm(conn, options.read_timeout, impl.deadline);
  co_return co_await std::visit([&](auto& s) { return detail::read_head(s, conn.buffer, *impl.parser); },
                                *conn.stream);
}

// The error of a reply head the client could not read. A field Beast refused is named with what is
// wrong with it, where Beast says only "bad field" or "bad value"; any other fault as
// throw_io_error words it.
[[noreturn]] void throw_head_error(const error_code& ec, const std::optional<detail::RefusedField>& field,
                                   const std::string& what) {
  if (!field) throw_io_error(ec, what);
  const std::string sent = what + " failed: the server sent ";
  switch (field->fault) {
    case detail::RefusedField::Fault::name:
      throw RemoteProtocolError(
          sent + "a header whose name is not a token: " + Value(utf8::excerpt(field->name)).repr());
    case detail::RefusedField::Fault::control_character:
      throw RemoteProtocolError(sent + "the header '" + field->name +
                                "' with a control character in its value");
    case detail::RefusedField::Fault::value:
      throw RemoteProtocolError(sent + "the header '" + field->name + "' with a malformed value");
  }
  throw_io_error(ec, what);
}

asio::awaitable<std::unique_ptr<StreamImpl>> send(const std::shared_ptr<HttpClient::State>& state,
                                                  const std::string& method, const HttpUrl& url,
                                                  const Headers& headers, const std::string& body,
                                                  std::optional<Clock::time_point> deadline) {
  RequestRoute route{url, proxy_for(state->proxies, url)};
  const std::string key = route.pool_key();
  auto request = build_request(method, route, headers, body);
  const auto executor = co_await asio::this_coro::executor;
  for (int attempt = 0;; ++attempt) {
    auto impl = std::make_unique<StreamImpl>();
    impl->owner = state;
    impl->url = url.text();
    impl->where = host_port(url);
    impl->deadline = deadline;
    impl->read_timeout = state->options.read_timeout;
    impl->max_body_size = state->options.max_body_size;
    impl->conn = attempt == 0 ? state->take_idle(key, executor) : nullptr;
    if (!impl->conn) impl->conn = co_await connect(*state, route);
    const bool reused = impl->conn->reused;
    error_code ec = co_await exchange(*impl, request, state->options);
    if (ec) {
      impl->drop_connection();
      if (reused && attempt == 0 && idempotent(method) && stale_connection_error(ec)) continue;
      // A write that failed leaves no parser.
      throw_head_error(ec, impl->parser ? impl->parser->refused_field() : std::nullopt,
                       method + " " + url_for_logs(impl->url));
    }
    const auto& head = impl->parser->get();
    impl->status = head.result_int();
    impl->reason = std::string(head.reason());
    for (const auto& field : head) impl->headers.add(field.name_string(), field.value());
    if (impl->parser->is_done()) impl->end_of_body();
    co_return impl;
  }
}

// Reads the next bytes of the body into [data, data + size): how many came, none once the body
// ended (the connection then went back to the pool, when it may be reused).
asio::awaitable<std::size_t> read_body_some(StreamImpl& impl, char* data, std::size_t size) {
  if (impl.finished) co_return 0;
  if (impl.parser->is_done()) {
    impl.end_of_body();
    co_return 0;
  }
  // Its socket lives on the loop it was opened on, and only there.
  if (!impl.conn->open() || !impl.conn->loop.on(co_await asio::this_coro::executor)) {
    const char* why = impl.conn->open() ? "it belongs to another loop" : "the loop it was opened on has ended";
    impl.drop_connection();
    throw ConnectionError("reading the response body from " + url_for_logs(impl.url) + " failed: " + why);
  }
  auto& body = impl.parser->get().body();
  body.data = data;
  body.size = size;
  arm(*impl.conn, impl.read_timeout, impl.deadline);
  error_code ec = co_await std::visit(
      [&](auto& s) { return detail::read_some(s, impl.conn->buffer, *impl.parser); }, *impl.conn->stream);
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {
    impl.drop_connection();
    const std::string what = "reading the response body from " + url_for_logs(impl.url);
    // The head is in: what went past the limit is a chunk line or the trailer.
    if (detail::past_header_limit(ec))
      throw RemoteProtocolError(what + " failed: header or trailer limit exceeded");
    throw_io_error(ec, what);
  }
  const std::size_t received = size - body.size;
  if (impl.parser->is_done()) impl.end_of_body();
  co_return received;
}

// What a request must not carry to another origin than the one it was meant for.
constexpr std::string_view kCredentialHeaders[] = {
    "Authorization", "Proxy-Authorization", "Cookie", "x-api-key", "api-key", "x-goog-api-key"};

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A request that fails after a redirect was followed says so, in an error of the same kind: what
// failed is the place the redirect pointed to, which the caller never named.
[[noreturn]] void raise_after_redirect(const std::string& context) {
  try {
    throw;
  } catch (const RemoteProtocolError& e) {
    throw RemoteProtocolError(e.message() + context, std::current_exception());
  } catch (const SocketError& e) {
    throw SocketError(e.message() + context, std::current_exception());
  } catch (const ConnectionError& e) {
    throw ConnectionError(e.message() + context, std::current_exception());
  } catch (const TimeoutError& e) {
    throw TimeoutError(e.message() + context, std::current_exception());
  }
}

}  // namespace

HttpResponseStream::HttpResponseStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponseStream::HttpResponseStream(HttpResponseStream&&) noexcept = default;
HttpResponseStream& HttpResponseStream::operator=(HttpResponseStream&&) noexcept = default;
HttpResponseStream::~HttpResponseStream() = default;

int HttpResponseStream::status() const noexcept { return impl_->status; }
const std::string& HttpResponseStream::reason() const noexcept { return impl_->reason; }
const Headers& HttpResponseStream::headers() const noexcept { return impl_->headers; }
const std::string& HttpResponseStream::url() const noexcept { return impl_->url; }

asio::awaitable<std::optional<std::string>> HttpResponseStream::next_chunk() {
  auto& impl = *impl_;
  while (!impl.finished) {
    const std::size_t received = co_await read_body_some(impl, impl.chunk.data(), impl.chunk.size());
    if (received > 0) co_return std::string(impl.chunk.data(), received);
  }
  co_return std::nullopt;
}

asio::awaitable<std::string> HttpResponseStream::read_all() {
  auto& impl = *impl_;
  auto too_large = [&] {
    impl.drop_connection();
    return ValueError("response body from " + url_for_logs(impl.url) + " exceeds the limit of " +
                      std::to_string(impl.max_body_size) + " bytes");
  };
  std::string body;
  if (impl.finished) co_return body;
  const auto length = impl.parser->content_length();
  if (length && *length > impl.max_body_size) throw too_large();
  // Read straight into the text: to its announced length, or in room that doubles as it fills.
  std::size_t filled = 0;
  body.resize(length ? static_cast<std::size_t>(*length) : std::min(impl.chunk.size(), impl.max_body_size));
  if (body.size() > impl.chunk.size()) impl.conn->buffer.reserve(kLargeRead);
  while (!impl.finished) {
    if (filled == body.size()) {
      if (body.size() >= impl.max_body_size) {
        // Full at the limit: one byte more is too many.
        char probe;
        if (co_await read_body_some(impl, &probe, 1) > 0) throw too_large();
        continue;
      }
      body.resize(std::min(std::max(body.size() * 2, impl.chunk.size()), impl.max_body_size));
      impl.conn->buffer.reserve(kLargeRead);
    }
    filled += co_await read_body_some(impl, body.data() + filled, body.size() - filled);
  }
  body.resize(filled);
  if (!length) body.shrink_to_fit();  // the room left over is not the caller's to keep
  co_return body;
}

asio::awaitable<void> HttpResponseStream::raise_for_status() {
  if (impl_->status >= 200 && impl_->status < 300) co_return;
  std::string body = co_await read_all();
  throw HttpStatusError(impl_->status, impl_->reason, std::move(body), impl_->url,
                        impl_->status / 100 == 3 ? redirect_detail(impl_->headers) : std::string());
}

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}
HttpClient::HttpClient(HttpClientOptions options) : state_(std::make_shared<State>(std::move(options))) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const noexcept { return state_->options; }

void HttpClient::close_idle() { state_->idle.clear(); }

std::size_t HttpClient::idle_connections() const noexcept {
  std::size_t count = 0;
  for (const auto& [key, list] : state_->idle) {
    count += static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [](const auto& conn) { return conn->open(); }));
  }
  return count;
}

asio::awaitable<HttpResponseStream> HttpClient::stream(HttpRequest request) {
  const auto& options = state_->options;
  std::optional<Clock::time_point> deadline;
  if (options.timeout.count() > 0) deadline = deadline_after(Clock::now(), options.timeout);
  HttpUrl url = parse_http_url(request.url);
  std::string method = request.method;
  std::string redirected;  // after a redirect: by what, and from where
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<StreamImpl> impl;
    try {
      impl = co_await send(state_, method, url, request.headers, request.body, deadline);
    } catch (...) {
      if (redirected.empty()) throw;
      raise_after_redirect(redirected);
    }
    auto location = impl->headers.get("Location");
    if (!options.follow_redirects || !is_redirect(impl->status) || !location) {
      impl->deadline.reset();  // from here on only the per-read time-out applies
      co_return HttpResponseStream(std::move(impl));
    }
    if (redirects >= options.max_redirects) {
      throw ConnectionError("too many redirects (more than " + std::to_string(options.max_redirects) +
                            ") from " + url_for_logs(request.url));
    }
    HttpResponseStream previous(std::move(impl));
    // A short redirect body is read so its connection can be reused; a long one is not worth it.
    if (auto length = previous.impl_->parser->content_length(); length && *length <= 64 * 1024) {
      co_await previous.read_all();
    }
    HttpUrl next = resolve_http_url(url, *location);
    const int status = previous.status();
    redirected = " (after a " + std::to_string(status) + " redirect from " + url_for_logs(url.text()) + ")";
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      request.body.clear();
      request.headers.remove("Content-Length");
      request.headers.remove("Content-Type");
      request.headers.remove("Transfer-Encoding");
    }
    if (url.is_tls() && !next.is_tls()) {
      throw ConnectionError("refused to follow a redirect from https to http (" + next.scheme + "://" +
                            next.authority() + ")");
    }
    if (!same_origin(next, url)) {
      for (std::string_view name : kCredentialHeaders) request.headers.remove(name);
      for (const std::string& name : options.credential_headers) request.headers.remove(name);
      request.headers.remove("Host");
    }
    url = std::move(next);
  }
}

asio::awaitable<HttpResponse> HttpClient::request(HttpRequest request) {
  return this->request(std::move(request), state_->options.max_body_size);
}

asio::awaitable<HttpResponse> HttpClient::request(HttpRequest request, std::size_t max_body_size) {
  const auto timeout = state_->options.timeout;
  std::optional<Clock::time_point> deadline;
  if (timeout.count() > 0) deadline = deadline_after(Clock::now(), timeout);
  auto stream = co_await this->stream(std::move(request));
  stream.impl_->deadline = deadline;  // the whole exchange, body included, fits in one time-out
  stream.impl_->max_body_size = std::min(stream.impl_->max_body_size, max_body_size);
  HttpResponse response;
  response.status = stream.status();
  response.reason = stream.reason();
  response.headers = stream.headers();
  response.body = co_await stream.read_all();
  co_return response;
}

}  // namespace ornil::rt
