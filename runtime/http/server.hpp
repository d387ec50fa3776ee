// An HTTP/1.1 server on the caller's executor: a route table with path parameters, handlers as
// coroutines that return a response or stream one (server-sent events) through a writer,
// keep-alive, limits on head and body size, time-outs for a request that stops arriving and for a
// reply the client stops taking, and a graceful stop. Many connections share the one loop thread;
// a client that disconnects cancels its handler. Each handler runs in a context of its own, holding
// the values of the server's context as its request begins (tasks it spawns copy it, as every task
// does). A handler that fails is answered 500 (or its stream cut) and logged on
// "ornil.http_server". It holds at most max_connections connections; out of descriptors, or when
// taking a connection fails otherwise (out of memory), it says so once, pauses accepting and keeps
// serving the connections it has.
//
//   HttpServer server(io.get_executor());
//   server.route("GET", "/tasks/{id}", [](const HttpServerRequest& r) -> asio::awaitable<HttpResponse> {
//     co_return HttpResponse{200, "", {{"Content-Type", "text/plain"}}, r.path_param("id")};
//   });
//   std::uint16_t port = server.start();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/http/types.hpp"

namespace ornil::rt {

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port; start() says which
  // Larger heads get 431. A chunked body's trailer and the extensions of all its chunks, summed
  // over the whole body, count with its head (the trailer is read, never joined to the headers). A
  // request whose final transfer coding is not chunked gets 400; one with another coding before
  // chunked, 501; one with a line that ends in a bare LF rather than CRLF, 400 at once. So does an
  // HTTP/1.1 request without a Host field, and any request with two.
  std::size_t max_header_size = 64 * 1024;
  std::size_t max_body_size = 16 * 1024 * 1024;  // larger bodies get 413
  // The most memory the bodies of this server's requests may take at once, across its connections,
  // while they are received and read; 0: no bound. A body of 64 KiB or more (declared so, or a
  // chunked one once it reaches that size) counts what has arrived of it as it arrives, then, once
  // it is in, 18 times its size (kLargeBodyMemoryRatio: its bytes, the worker's copy and its JSON's
  // values) until its response begins, then its size until the request ends: a body that stops
  // arriving holds only what came. Where there is no room for what came, the body's next bytes wait
  // in the socket, for at most the request time-out (not counted in its time to arrive), after
  // which it gets 503 with Retry-After; smaller bodies never wait. Room goes first to the bodies
  // nearest to all they may count (18 times the declared size, or max_body_size's for a chunked
  // one), so bodies that each hold part of it never all wait for more. A body that alone would pass
  // the bound is read alone. The default lets one body of the largest size (288 MiB) be read beside
  // smaller large ones. While large bodies are read, the pages freed go back to the system at once,
  // and what they took is collected as they end (free_memory.hpp), so the server's memory falls
  // back after a burst.
  std::size_t max_body_memory = 512 * 1024 * 1024;
  // The most connections open at once; 0: no bound. Past it the server takes no more: a new
  // connection waits in the listen backlog (the kernel's, up to SOMAXCONN) until one of these
  // closes, and is never taken only to be dropped. A connection that waits there makes room for
  // itself: the one idle longest (waiting for its next request, or its first, for a second or
  // more) is closed, as the idle time-out would close it later, so clients that keep idle
  // connections open never keep a new one out; one with a request in flight is never closed for
  // it. The same when the process runs out of descriptors or memory while taking one: it makes
  // room so, and tries again as soon as a connection ends or turns idle, after a pause at the
  // latest (10 ms, doubling up to a second while it keeps failing). Each connection takes a
  // descriptor, so this stays below the process's limit (RLIMIT_NOFILE, often 1024) with room for
  // the other descriptors it opens (a served agent's model and tool connections).
  std::size_t max_connections = 512;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};  // keep-alive wait for the next request
  // To receive the body once the head is in; and the longest a reply's write may wait for the
  // client to take any of it, after which the connection is closed and the reply dropped.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
};

struct HttpServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded
  std::string query;   // still encoded, without the "?"
  Headers headers;
  std::string body;
  std::map<std::string, std::string, std::less<>> path_params;  // percent-decoded
  std::string remote_address;                                   // "ip:port" of the client
  bool loopback_server = false;  // the server listens on a loopback address: only this machine reaches it

  // Raises KeyError when the route has no such parameter.
  const std::string& path_param(std::string_view name) const;
  // The first value of a query parameter, percent-decoded.
  std::optional<std::string> query_param(std::string_view name) const;
};

// The sending side of a streamed response. start() sends the head at once, for a stream that may
// wait long before its first data; prepare() keeps it to go out with the first write. Each write()
// is sent at once as one chunk; finish() sends the last data and the end of the body together, or
// the response ends when the handler returns. reply() sends a whole response with its length in one
// write instead. Each sending call raises ConnectionError when the client has gone, or has taken
// nothing of it for the request time-out (the connection is closed then).
class ResponseWriter {
 public:
  struct Impl;
  explicit ResponseWriter(Impl& impl) : impl_(impl) {}

  boost::asio::awaitable<void> start(int status, Headers headers = {});
  void prepare(int status, Headers headers = {});
  // Starts with 200 and no headers if neither start() nor prepare() was called.
  boost::asio::awaitable<void> write(std::string_view data);
  boost::asio::awaitable<void> finish(std::string_view data = {});
  boost::asio::awaitable<void> reply(int status, Headers headers, std::string_view body);
  bool started() const noexcept;

 private:
  boost::asio::awaitable<void> send(std::string_view data, bool last);

  Impl& impl_;
};

using HttpHandler = std::function<boost::asio::awaitable<HttpResponse>(const HttpServerRequest&)>;
using HttpStreamHandler =
    std::function<boost::asio::awaitable<void>(const HttpServerRequest&, ResponseWriter&)>;

// The server belongs to the loop of its executor. It may outlive that loop (held beyond `rt::run`,
// or past its io_context): the listener, timers and connections left go when the loop ends, so the
// destructor is safe wherever it runs later; start() then raises RuntimeError and stop() does
// nothing.
class HttpServer {
 public:
  // Two constructors rather than a defaulted argument: GCC 12 builds a defaulted options struct in
  // a co_await expression (`HttpServer http(co_await this_coro::executor)`) as a byte copy whose
  // text points into the caller's coroutine frame.
  explicit HttpServer(boost::asio::any_io_executor executor);
  HttpServer(boost::asio::any_io_executor executor, HttpServerOptions options);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Closes the listener and cancels what is still running.
  ~HttpServer();

  // A pattern is a path whose segments may be "{name}" (one whole, non-empty segment) and, last,
  // "{name...}" (the rest of the path; route_pattern.hpp). ValueError for a malformed one.
  // Routes are tried in the order they were added. They may be added while the server runs, from
  // its loop thread: requests in flight keep their handlers.
  void route(std::string method, std::string pattern, HttpHandler handler);
  void route_stream(std::string method, std::string pattern, HttpStreamHandler handler);

  // Binds and listens; returns the bound port. Raises ConnectionError when the address is taken.
  std::uint16_t start();
  std::uint16_t port() const noexcept;
  std::size_t open_connections() const noexcept;

  // Stops accepting, closes idle connections and lets requests in flight finish; those still
  // running after `grace` are cancelled.
  boost::asio::awaitable<void> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ornil::rt
