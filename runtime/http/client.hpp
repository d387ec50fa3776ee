// An HTTP/1.1 client with TLS, keep-alive connection reuse, time-outs, optional redirects and
// streamed bodies. Every operation is a coroutine on the caller's executor; cancelling the awaiting
// coroutine cancels the socket operation in flight and surfaces as CancelledError.
//
//   HttpClient client;
//   HttpResponse response = co_await client.request({"GET", "http://127.0.0.1:8080/"});
//   HttpResponseStream events = co_await client.stream({"GET", url});
//   while (auto chunk = co_await events.next_chunk()) { ... }
//
// Connections belong to the loop they were opened on. A kept connection is reused only on that loop,
// and when the loop ends it closes, whether it waits in the pool or under a response stream: a
// client may outlive its loop (`rt::run(HttpClient().request(...))`, a client kept across several
// `rt::run` calls) and is then destroyed safely anywhere, or used on the next loop with connections
// of its own. A response stream read after its loop ended, or on another loop, raises ConnectionError.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/http/types.hpp"

namespace ornil::rt {

// The most a whole body read into memory may hold by default (64 MiB), and so the natural bound of
// anything else a client keeps of one reply: an event, an answer put together from a stream.
inline constexpr std::size_t kDefaultMaxBodySize = 64 * 1024 * 1024;

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{
      std::chrono::seconds(10)};  // TCP connect, proxy tunnel and TLS handshake
  std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};  // longest wait for any one read or write
  // For request(): the whole exchange up to the end of the body. For stream(): up to the response
  // head; the body then has only read_timeout between chunks. Zero means no overall limit.
  std::chrono::milliseconds timeout{0};
  // A redirect to another origin (scheme, host or port) drops the credential headers (Authorization,
  // Proxy-Authorization, Cookie, x-api-key, api-key, x-goog-api-key and those named in
  // credential_headers) and Host; a redirect from https to http is refused with ConnectionError. A
  // request that fails where a redirect pointed raises an error of the same kind (ConnectionError,
  // its RemoteProtocolError and SocketError, TimeoutError) whose text adds " (after a 307 redirect
  // from <url>)" and whose cause is the failure there.
  bool follow_redirects = false;
  int max_redirects = 10;
  std::vector<std::string> credential_headers;
  std::size_t max_body_size = kDefaultMaxBodySize;  // for buffered bodies (request() and read_all())
  // The response head; a chunked body's trailer and the extensions of all its chunks, summed over
  // the whole body, count with it (the trailer is read, never joined to the headers). Past it,
  // ConnectionError. A line of the head, of a chunk or of the trailer that ends in a bare LF rather
  // than CRLF is a ConnectionError at once.
  std::size_t max_header_size = 64 * 1024;
  // Take HTTP_PROXY, HTTPS_PROXY and NO_PROXY from the environment.
  bool trust_env = false;
  // A PEM file of extra trusted certificates, added to the system's trust store.
  std::string ca_file;
  std::size_t max_idle_per_host = 8;
};

class HttpClient;

// A response whose head has arrived and whose body is read on demand. Reading the body to its end
// hands the connection back for reuse; dropping the stream earlier closes the connection.
class HttpResponseStream {
 public:
  HttpResponseStream(HttpResponseStream&&) noexcept;
  HttpResponseStream& operator=(HttpResponseStream&&) noexcept;
  ~HttpResponseStream();

  int status() const noexcept;
  const std::string& reason() const noexcept;
  const Headers& headers() const noexcept;
  // The URL this response came from (the last one, after redirects).
  const std::string& url() const noexcept;

  // The next chunk of the body as it arrives (chunked encoding already removed), or nullopt at its end.
  boost::asio::awaitable<std::optional<std::string>> next_chunk();
  // The rest of the body; raises ValueError past the client's max_body_size.
  boost::asio::awaitable<std::string> read_all();
  // Raises HttpStatusError (with the body, read within the size limit) unless the status is a
  // success (2xx); a redirect's error says where it pointed.
  boost::asio::awaitable<void> raise_for_status();

  struct Impl;

 private:
  friend class HttpClient;
  explicit HttpResponseStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  // Two constructors rather than a defaulted argument: GCC 12 builds a defaulted options struct in
  // a co_await expression (`co_await HttpClient().request(...)`) as a byte copy whose text points
  // into the caller's coroutine frame.
  HttpClient();
  explicit HttpClient(HttpClientOptions options);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const HttpClientOptions& options() const noexcept;

  // Sends the request and reads the whole body. A header field that cannot go on the wire as it is
  // (header_field.hpp) is a ValueError before anything is sent, for both operations. A response
  // body in a transfer coding other than chunked, which the client does not undo, is a
  // ConnectionError once its head is in.
  boost::asio::awaitable<HttpResponse> request(HttpRequest request);
  // The same with a lower bound on this answer's body than the client's max_body_size, for a caller
  // that knows its answer is small (a listing, an error): past it, the body's ValueError.
  boost::asio::awaitable<HttpResponse> request(HttpRequest request, std::size_t max_body_size);
  // Sends the request and returns once the response head has arrived.
  boost::asio::awaitable<HttpResponseStream> stream(HttpRequest request);

  // Closes the idle connections kept for reuse.
  void close_idle();
  std::size_t idle_connections() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ornil::rt
