// HTTP clients, servers and response streams that outlive the loop they ran on, and the two
// constructors written inside a co_await expression. The faults these guard against were memory
// faults (a socket closed after its io_context was gone, a text freed inside a coroutine frame):
// the sanitizer build is where they show, as a report.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "runtime/async/run.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/server.hpp"
#include "runtime/http/sse_reader.hpp"
#include "runtime/value/errors.hpp"
#include "tests/runtime/http_test_support.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A loopback server on a thread and an io_context of its own, for clients whose loops come and go.
// "/peer" answers with the client's address and port, so two answers tell whether they came over
// one connection; "/chunks" streams its body in three writes.
class ServerOnItsOwnThread {
 public:
  ServerOnItsOwnThread() : server_(io_.get_executor()) {
    server_.route("GET", "/peer", [](const HttpServerRequest& r) -> Awaitable<HttpResponse> {
      co_return HttpResponse{200, "", {}, r.remote_address};
    });
    server_.route_stream("GET", "/chunks",
                         [](const HttpServerRequest&, ResponseWriter& w) -> Awaitable<void> {
                           for (const char* chunk : {"one ", "two ", "three"}) co_await w.write(chunk);
                         });
    port_ = server_.start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerOnItsOwnThread() {
    asio::post(io_, [this] { asio::co_spawn(io_, server_.stop(0ms), asio::detached); });
    thread_.join();
  }
  ServerOnItsOwnThread(const ServerOnItsOwnThread&) = delete;
  ServerOnItsOwnThread& operator=(const ServerOnItsOwnThread&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  asio::io_context io_;
  HttpServer server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string connection_error_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const ConnectionError& e) {
    return e.what();
  }
  return "no ConnectionError";
}

// A temporary client, as a caller writes one around `rt::run`, and a client kept across several
// loops: each loop's connections close when it ends, and the next loop opens its own.
TEST(HttpLoops, AClientOutlivesTheLoopsItsConnectionsWereOpenedOn) {
  ServerOnItsOwnThread server;
  EXPECT_EQ(run(HttpClient().request({"GET", server.url("/peer")})).status, 200);

  HttpClient client;
  const std::string first = run(client.request({"GET", server.url("/peer")})).body;
  EXPECT_EQ(client.idle_connections(), 0u);  // closed with its loop
  const std::string second = run(client.request({"GET", server.url("/peer")})).body;
  EXPECT_NE(second, first);  // a connection of the new loop

  // On one loop the connection is reused as ever; a loop nested in it opens one of its own, and
  // leaves the outer loop's connection to it.
  run([&]() -> Awaitable<void> {
    const std::string outer = (co_await client.request({"GET", server.url("/peer")})).body;
    EXPECT_EQ((co_await client.request({"GET", server.url("/peer")})).body, outer);
    const std::string nested = run_on_own_loop(client.request({"GET", server.url("/peer")})).body;
    EXPECT_NE(nested, outer);
    EXPECT_EQ(client.idle_connections(), 1u);
    EXPECT_EQ((co_await client.request({"GET", server.url("/peer")})).body, outer);
  }());
}

// A response stream kept past its loop holds nothing of it: reading it, or the events of a reader
// over it, raises ConnectionError and destroying it is safe. Read on another loop than its own, it
// raises too.
TEST(HttpLoops, AResponseStreamIsReadOnItsOwnLoopOnly) {
  ServerOnItsOwnThread server;
  HttpClient client;
  HttpResponseStream kept = run(client.stream({"GET", server.url("/chunks")}));
  EXPECT_EQ(kept.status(), 200);
  EXPECT_EQ(connection_error_text([&] { run(kept.next_chunk()); }),
            "reading the response body from " + server.url("/chunks") +
                " failed: the loop it was opened on has ended");
  SseReader events(run(client.stream({"GET", server.url("/chunks")})));
  EXPECT_THROW(run(events.next()), ConnectionError);

  run([&]() -> Awaitable<void> {
    HttpResponseStream open = co_await client.stream({"GET", server.url("/chunks")});
    EXPECT_EQ(connection_error_text([&] { run_on_own_loop(open.next_chunk()); }),
              "reading the response body from " + server.url("/chunks") + " failed: it belongs to another loop");
  }());
}

// An io_context destroyed while its server listens, with a connection open at both ends: the
// server and the client are left with nothing of it, and their destructors, later, touch nothing.
TEST(HttpLoops, AServerAndAClientOutliveTheirIoContext) {
  HttpClient client;
  std::optional<HttpServer> server;
  {
    asio::io_context io;
    server.emplace(io.get_executor());
    server->route("GET", "/", [](const HttpServerRequest&) -> Awaitable<HttpResponse> {
      co_return HttpResponse{200, "", {}, "here"};
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server->start()) + "/";
    EXPECT_EQ(testing::run(io, client.request({"GET", url})).body, "here");
    EXPECT_EQ(client.idle_connections(), 1u);
    EXPECT_EQ(server->open_connections(), 1u);
  }
  EXPECT_EQ(client.idle_connections(), 0u);
  EXPECT_EQ(server->open_connections(), 0u);
  EXPECT_THROW(server->start(), RuntimeError);
  run(server->stop());  // nothing left to stop
  server.reset();
}

// Both built with their default options inside a co_await expression, as a handler or a test
// writes them.
TEST(HttpLoops, DefaultOptionsHoldInsideACoAwaitExpression) {
  const HttpResponse got = run([]() -> Awaitable<HttpResponse> {
    HttpServer http(co_await asio::this_coro::executor);
    http.route("GET", "/", [](const HttpServerRequest&) -> Awaitable<HttpResponse> {
      co_return HttpResponse{200, "", {}, "served"};
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(http.start()) + "/";
    HttpResponse response = co_await HttpClient().request({"GET", url});
    co_await http.stop(0ms);
    co_return response;
  }());
  EXPECT_EQ(got.body, "served");
}

}  // namespace
}  // namespace ornil::rt
