#include "runtime/http/server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>

#include "runtime/http/client.hpp"
#include "runtime/http/routes.hpp"
#include "runtime/http/sse.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/traceback.hpp"
#include "tests/runtime/http_test_support.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using AwaitableResponse = asio::awaitable<HttpResponse>;

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() : server(io.get_executor(), server_options()) {}

  static HttpServerOptions server_options() {
    HttpServerOptions options;
    options.max_body_size = 1024;
    options.max_header_size = 2048;
    // A body that stops arriving is given up within seconds: an answer the server never sends fails
    // its test then rather than holding it for a minute.
    options.request_timeout = std::chrono::seconds(5);
    return options;
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  HttpResponse fetch(HttpRequest request) { return testing::run(io, client.request(std::move(request))); }

  // Sends raw bytes and returns everything the server answers until it closes.
  std::string exchange_raw(const std::string& bytes) {
    return testing::run(io, testing::exchange_raw(server.port(), bytes));
  }

  asio::io_context io;
  HttpServer server;
  HttpClient client;
};

TEST_F(HttpServerTest, RoutesByPathAndMethod) {
  server.route("GET", "/tasks/{id}", [](const HttpServerRequest& r) -> AwaitableResponse {
    co_return HttpResponse{200, "", {{"Content-Type", "text/plain"}}, "task " + r.path_param("id")};
  });
  server.route("POST", "/tasks/{id}/cancel", [](const HttpServerRequest& r) -> AwaitableResponse {
    co_return HttpResponse{
        202, "", {}, r.path_param("id") + ":" + r.body + ":" + r.query_param("why").value_or("-")};
  });
  server.route("DELETE", "/tasks/{id}",
               [](const HttpServerRequest&) -> AwaitableResponse { co_return HttpResponse{204}; });
  server.start();
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  for (const auto& c : std::vector<Case>{
           {"GET", "/tasks/42", 200, "task 42"},
           {"GET", "/tasks/a%20b", 200, "task a b"},
           {"POST", "/tasks/7/cancel?why=user%21", 202, "7:please:user!"},
           {"DELETE", "/tasks/7", 204, ""},
           {"GET", "/tasks", 404, "Not Found"},
           {"GET", "/tasks/", 404, "Not Found"},
           {"GET", "/other", 404, "Not Found"},
           {"PUT", "/tasks/7", 405, "Method Not Allowed"},
       }) {
    auto response = fetch({c.method, url(c.path), {}, std::string(c.method) == "POST" ? "please" : ""});
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.path;
    if (c.status == 405) {
      EXPECT_EQ(response.headers.get("Allow"), "GET, DELETE");
    }
  }
}

TEST_F(HttpServerTest, ARouteListInstallsInItsOrderAndTheFirstMatchWins) {
  auto answer = [](std::string text) {
    return [text](const HttpServerRequest&) -> AwaitableResponse {
      co_return HttpResponse{200, "", {}, text};
    };
  };
  Routes routes;
  routes.add("GET", "/a", answer("first"));
  routes.add_stream("GET", "/s", [](const HttpServerRequest&, ResponseWriter& out) -> asio::awaitable<void> {
    co_await out.write("streamed");
  });
  Routes more;
  more.add("GET", "/a", answer("second"));
  more.add("GET", "/b", answer("b"));
  routes.extend(more);
  ASSERT_EQ(routes.size(), 4u);
  EXPECT_EQ(routes[2].pattern, "/a");
  routes.install(server);
  server.start();
  EXPECT_EQ(fetch({"GET", url("/a")}).body, "first");
  EXPECT_EQ(fetch({"GET", url("/b")}).body, "b");
  EXPECT_EQ(fetch({"GET", url("/s")}).body, "streamed");
}

TEST_F(HttpServerTest, RoutesAddedWhileARequestRunsLeaveItsHandlerIntact) {
  // The handler's closure is small enough to sit inside the route table: adding routes while it
  // waits must not move it (under the sanitizers a move shows as a use after free).
  struct Waiting {
    asio::steady_timer entered;
    asio::steady_timer release;
    std::string answer = "still here";
    bool has_entered = false;
  } waiting{asio::steady_timer(io, asio::steady_timer::time_point::max()),
            asio::steady_timer(io, asio::steady_timer::time_point::max())};
  server.route("GET", "/slow", [&waiting](const HttpServerRequest&) -> AwaitableResponse {
    waiting.has_entered = true;
    waiting.entered.cancel();
    boost::system::error_code ec;
    co_await waiting.release.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return HttpResponse{200, "", {}, waiting.answer};
  });
  server.start();
  auto add_routes_while_it_waits = [&]() -> asio::awaitable<void> {
    boost::system::error_code ec;
    if (!waiting.has_entered)
      co_await waiting.entered.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    for (int i = 0; i < 100; ++i)
      server.route("GET", "/added/" + std::to_string(i), [i](const HttpServerRequest&) -> AwaitableResponse {
        co_return HttpResponse{200, "", {}, std::to_string(i)};
      });
    waiting.release.cancel();
  };
  const std::string body = testing::run(io, [&]() -> asio::awaitable<std::string> {
    asio::co_spawn(co_await asio::this_coro::executor, add_routes_while_it_waits, asio::detached);
    co_return (co_await client.request({"GET", url("/slow")})).body;
  }());
  EXPECT_EQ(body, "still here");
  EXPECT_EQ(fetch({"GET", url("/added/99")}).body, "99");
}

TEST_F(HttpServerTest, FailingHandlerGivesA500WithoutItsTextAndServingGoesOn) {
  server.route("GET", "/boom", [](const HttpServerRequest&) -> AwaitableResponse {
    throw ValueError("secret internal detail");
    co_return HttpResponse{};
  });
  server.route_stream("GET", "/boom-stream",
                      [](const HttpServerRequest&, ResponseWriter&) -> asio::awaitable<void> {
                        throw std::runtime_error("secret internal detail");
                        co_return;
                      });
  server.route("GET", "/ok", [](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, "fine"};
  });
  server.start();
  ornil::testing::LogCapture logs(logging::get_logger("ornil.http_server"));
  for (const char* path : {"/boom", "/boom-stream"}) {
    auto failed = fetch({"GET", url(path)});
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body.find("secret"), std::string::npos);
    auto next = fetch({"GET", url("/ok")});
    EXPECT_EQ(next.body, "fine");
  }
  // The text kept from the client is in the server's log, with the error's type, at error level.
  const auto records = logs.handler().records();
  ASSERT_EQ(records.size(), 2u);
  const std::pair<const char*, const char*> expected[] = {
      {"GET /boom failed", "ValueError: secret internal detail"},
      {"GET /boom-stream failed", ": secret internal detail"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].levelno, logging::ERROR);
    EXPECT_EQ(records[i].get_message(), expected[i].first);
    EXPECT_NE(format_exception(records[i].exc_info).find(expected[i].second), std::string::npos)
        << format_exception(records[i].exc_info);
  }
}

// Every refusal closes the connection: a request sent behind is never answered. The head is bounded
// by max_header_size (2048 here); so are the trailer and the chunk extensions, counted with the
// head and held no longer than that in the read buffer, however they come. A trailer is read and
// dropped, never merged into the headers. A chunk line or a trailer that ends in a bare LF is
// refused at once, not waited out (the request behind it ends its lines so too: a CRLF there would
// end the faulty line for Beast).
TEST_F(HttpServerTest, RefusesOversizedAndMalformedRequests) {
  server.route("POST", "/echo", [](const HttpServerRequest& r) -> AwaitableResponse {
    co_return HttpResponse{200, "", {{"X-Trailer", r.headers.get("X-Trailer").value_or("none")}}, r.body};
  });
  server.start();
  EXPECT_EQ(fetch({"POST", url("/echo"), {}, std::string(1024, 'x')}).status, 200);
  EXPECT_EQ(fetch({"POST", url("/echo"), {}, std::string(4096, 'x')}).status, 413);
  EXPECT_EQ(fetch({"POST", url("/echo"), {{"X-Big", std::string(4096, 'h')}}, "x"}).status, 431);
  const std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n";
  const std::string two_bytes = "\r\n2\r\n{}\r\n0\r\n";  // the head's end, a body of "{}" and its last chunk
  auto coded = [&](const std::string& fields) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\n" + fields + two_bytes + "\r\n";
  };
  std::string small_fields;
  for (int i = 0; i < 128 * 1024; ++i) small_fields += "X-T: a\r\n";
  std::string many_extensions = chunked + "\r\n";
  for (int i = 0; i < 64; ++i) many_extensions += "1;name=" + std::string(40, 'e') + "\r\nx\r\n";
  many_extensions += "0\r\n\r\n";
  const std::string behind_in_bare_lfs = "NOT HTTP AT ALL\n\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* status_line;
    const char* in_reply = "";
    std::string behind = "NOT HTTP AT ALL\r\n\r\n";
  };
  for (const auto& c : std::vector<Case>{
           {"bad start line", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400"},
           {"bad chunk size", chunked + "\r\nzz\r\n", "HTTP/1.1 400"},
           {"chunk lines in bare LFs", chunked + "\r\n2\n{}\n0\n\n", "HTTP/1.1 400", "", behind_in_bare_lfs},
           {"the last chunk's line in a bare LF", chunked + "\r\n2\r\n{}\r\n0\n\n", "HTTP/1.1 400", "",
            behind_in_bare_lfs},
           {"a trailer field in a bare LF", chunked + two_bytes + "X-Trailer: t\n\n", "HTTP/1.1 400", "",
            behind_in_bare_lfs},
           {"chunked body too large", chunked + "\r\n800\r\n" + std::string(2048, 'y') + "\r\n0\r\n\r\n",
            "HTTP/1.1 413"},
           {"a trailer within the limit, dropped",
            "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: Chunked\r\n" +
                two_bytes + "X-Trailer: " + std::string(1000, 't') + "\r\n\r\n",
            "HTTP/1.1 200", "X-Trailer: none\r\n"},
           {"a trailer field past the limit",
            chunked + two_bytes + "X-Trailer: " + std::string(4096, 't') + "\r\n\r\n", "HTTP/1.1 431"},
           {"a trailer field longer than a field can be",
            chunked + two_bytes + "X-Trailer: " + std::string(70000, 't') + "\r\n\r\n", "HTTP/1.1 431"},
           {"a trailer of many small fields (1 MiB)", chunked + two_bytes + small_fields + "\r\n",
            "HTTP/1.1 431"},
           {"head and trailer each within the limit, past it together",
            chunked + "X-Head: " + std::string(1200, 'h') + "\r\n" + two_bytes +
                "X-Trailer: " + std::string(1200, 't') + "\r\n\r\n",
            "HTTP/1.1 431"},
           {"a chunk extension of 1 MiB",
            chunked + "\r\n2;x=" + std::string(1 << 20, 'e') + "\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 431"},
           {"chunk extensions past the limit together", many_extensions, "HTTP/1.1 431"},
           {"a chunk-size line of 1 MiB",
            chunked + "\r\n" + std::string(1 << 20, '0') + "2\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 431"},
           // A request's final coding is chunked, named once; a coding before it is not implemented.
           {"chunked, gzip", coded("Transfer-Encoding: chunked, gzip\r\n"), "HTTP/1.1 400"},
           {"gzip alone", coded("Transfer-Encoding: gzip\r\n"), "HTTP/1.1 400"},
           {"chunked twice", coded("Transfer-Encoding: chunked, chunked\r\n"), "HTTP/1.1 400"},
           {"chunked with a parameter", coded("Transfer-Encoding: chunked;q=1\r\n"), "HTTP/1.1 400"},
           {"no coding at all", coded("Transfer-Encoding: ,\r\n"), "HTTP/1.1 400"},
           {"gzip, framed by a length",
            "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}",
            "HTTP/1.1 400"},
           {"gzip, chunked", coded("Transfer-Encoding: gzip, chunked\r\n"), "HTTP/1.1 501"},
           {"gzip then chunked in two fields",
            coded("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"), "HTTP/1.1 501"},
           // An HTTP/1.1 request names its host once (RFC 9112 §3.2); one in HTTP/1.0 may leave it
           // out, but no request may name two.
           {"no Host", "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 400"},
           {"two Hosts", "POST /echo HTTP/1.1\r\nHost: x\r\nHost: y\r\nContent-Length: 2\r\n\r\n{}",
            "HTTP/1.1 400"},
           {"the same Host twice", "POST /echo HTTP/1.1\r\nHost: x\r\nhost: x\r\nContent-Length: 2\r\n\r\n{}",
            "HTTP/1.1 400"},
           {"two Hosts in HTTP/1.0",
            "POST /echo HTTP/1.0\r\nHost: x\r\nHost: y\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 400"},
           {"an empty Host",
            "POST /echo HTTP/1.1\r\nHost:\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
            "HTTP/1.1 200"},
       }) {
    const std::string reply = exchange_raw(c.bytes + c.behind);
    EXPECT_EQ(reply.substr(0, 12), c.status_line) << c.name << ": " << reply.substr(0, 300);
    EXPECT_NE(reply.find(c.in_reply), std::string::npos) << c.name << ": " << reply.substr(0, 300);
    EXPECT_EQ(reply.find("HTTP/1.1 ", 1), std::string::npos) << c.name << ": " << reply.substr(0, 300);
  }
  EXPECT_EQ(fetch({"POST", url("/echo"), {}, "still serving"}).body, "still serving");
}

// A request that asks to close, or an HTTP/1.0 one that does not ask to keep the connection or
// carries a Transfer-Encoding, is the connection's last: the reply says so and the server closes after it. The bytes sent behind
// the request are never read then; a server that kept the connection would answer them with a 400.
TEST_F(HttpServerTest, ClosesAfterTheReplyWhenAskedToOrSpokenToInHttp10) {
  server.route("GET", "/plain", [](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, "plain body"};
  });
  server.route_stream("GET", "/stream",
                      [](const HttpServerRequest&, ResponseWriter& out) -> asio::awaitable<void> {
                        co_await out.write("streamed body");
                      });
  server.start();
  const std::string behind = "NOT HTTP AT ALL\r\n\r\n";
  struct Case {
    const char* request;
    int replies;             // status lines in all the server sends before it closes
    const char* connection;  // the first reply's Connection field; "" for none
    bool chunked;
  };
  for (const auto& c : std::vector<Case>{
           {"GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1, "close", false},
           {"GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1, "close", true},
           {"GET /plain HTTP/1.0\r\n\r\n", 1, "close", false},
           {"GET /stream HTTP/1.0\r\n\r\n", 1, "close", false},  // no chunks: the close ends the body
           {"GET /plain HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 2, "keep-alive", false},
           // An HTTP/1.0 request's framing is faulty with any Transfer-Encoding (RFC 9112 §6.1).
           {"GET /plain HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 1,
            "close", false},
           {"GET /stream HTTP/1.1\r\nHost: x\r\n\r\n", 2, "", true},
       }) {
    const std::string reply = exchange_raw(c.request + behind);
    int replies = 0;
    for (std::size_t at = reply.find("HTTP/1.1 "); at != std::string::npos;
         at = reply.find("HTTP/1.1 ", at + 1))
      ++replies;
    EXPECT_EQ(replies, c.replies) << c.request << reply;
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200") << c.request << reply;
    const std::string connection =
        std::string(c.connection).empty() ? "" : "Connection: " + std::string(c.connection);
    if (connection.empty()) {
      EXPECT_EQ(head.find("Connection:"), std::string::npos) << c.request << reply;
    } else {
      EXPECT_NE(head.find(connection + "\r\n"), std::string::npos) << c.request << reply;
    }
    EXPECT_EQ(head.find("Transfer-Encoding: chunked") != std::string::npos, c.chunked) << c.request << reply;
    EXPECT_NE(reply.find(" body"), std::string::npos) << c.request << reply;
  }
}

// Out of descriptors, every accept fails until one is free again. The server pauses between
// tries and says so once, goes on serving the connections it has, and takes the waiting clients
// once it can. So it does when the accept throws as well, here because the log record that says
// so raises: the error is that record's, logged in its place.
TEST_F(HttpServerTest, OutOfDescriptorsPausesAcceptingAndKeepsServingOpenConnections) {
  server.route("GET", "/ok", [](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, "fine"};
  });
  server.start();
  struct Limit {  // gives the process its descriptors back whatever happens
    rlimit saved{};
    Limit() { getrlimit(RLIMIT_NOFILE, &saved); }
    ~Limit() { setrlimit(RLIMIT_NOFILE, &saved); }
    void lower_to(rlim_t n) const {
      rlimit low = saved;
      low.rlim_cur = n;
      setrlimit(RLIMIT_NOFILE, &low);
    }
  } limit;
  for (const bool the_record_raises : {false, true}) {
    SCOPED_TRACE(the_record_raises ? "the refusal's log record raises" : "out of descriptors");
    ornil::testing::LogCapture logs(logging::get_logger("ornil.http_server"));
    std::optional<ornil::testing::RaisingLogFilter> raising;
    if (the_record_raises)
      raising.emplace(logging::get_logger("ornil.http_server"), "Cannot accept connections on port");
    auto answers = testing::run(io, [&]() -> asio::awaitable<std::vector<std::string>> {
      auto ex = co_await asio::this_coro::executor;
      const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), server.port()};
      // Bounded, so that a server that has stopped accepting fails the test rather than holding it.
      auto ask = [](tcp::socket& socket) -> asio::awaitable<std::string> {
        asio::steady_timer bound(socket.get_executor(), std::chrono::seconds(10));
        bound.async_wait([&socket](boost::system::error_code ec) {
          if (!ec) socket.close();
        });
        co_await testing::write_text(socket, "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string reply;
        co_await asio::async_read_until(socket, asio::dynamic_buffer(reply), "fine", asio::use_awaitable);
        co_return reply.substr(reply.size() - 4);
      };
      std::vector<std::string> got;
      tcp::socket open(ex);
      co_await open.async_connect(at, asio::use_awaitable);
      got.push_back(co_await ask(open));
      std::vector<tcp::socket> waiting;
      for (int i = 0; i < 3; ++i) waiting.emplace_back(ex).open(tcp::v4());
      // A sanitizer build checks the dynamic type behind a virtual call the first time it meets each
      // kind of object, through a pipe it opens: with no descriptor free the check fails. The record
      // the server logs while descriptors are out meets the objects of this one, checked here.
      const boost::system::error_code out_of_descriptors = asio::error::no_descriptors;
      logging::get_logger("ornil.http_server")
          .error("Cannot accept connections: %s", out_of_descriptors.message());
      // So does the error a raising record throws, read as the server's record of it reads it.
      try {
        throw ornil::rt::RuntimeError("the log filter failed");
      } catch (...) {
        logging::get_logger("ornil.http_server").exception("Cannot accept connections: a record failed");
      }
      logs.handler().clear();
      // From here no new descriptor can be made: the lowest free one is the limit.
      const int lowest = ::dup(0);
      ::close(lowest);
      limit.lower_to(static_cast<rlim_t>(lowest));
      for (auto& socket : waiting) co_await socket.async_connect(at, asio::use_awaitable);  // in the backlog
      // Served while the accepts keep failing (a tenth of a second past the first: several pauses).
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool refused = false;
      while (std::chrono::steady_clock::now() < until) {
        got.push_back(co_await ask(open));
        if (!refused && !logs.messages(logging::ERROR).empty()) {
          refused = true;
          until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        }
      }
      limit.lower_to(limit.saved.rlim_cur);
      for (auto& socket : waiting) got.push_back(co_await ask(socket));
      co_return got;
    }());
    for (const auto& answer : answers) EXPECT_EQ(answer, "fine");
    EXPECT_GE(answers.size(), 5u);
    const auto errors = logs.messages(logging::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Cannot accept connections on port " + std::to_string(server.port())),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(logs.messages(logging::INFO).size(), 1u);
    if (raising) {
      EXPECT_EQ(raising->raised(), 1);
    }
  }
}

// Past max_connections the server takes no more: a new connection waits in the listen backlog,
// never taken only to be dropped, until one of those it holds closes, or one idle for a second
// gives way to it. One with a request in flight never does.
TEST(HttpServerConnections, PastTheBoundANewOneWaitsUntilOneClosesOrAnIdleOneGivesWay) {
  ornil::testing::LogCapture logs(logging::get_logger("ornil.http_server"));
  asio::io_context io;
  HttpServerOptions options;
  options.max_connections = 2;
  HttpServer server(io.get_executor(), options);
  asio::steady_timer release(io, asio::steady_timer::time_point::max());  // ends the held request
  int held = 0;
  server.route("GET", "/hold", [&](const HttpServerRequest&) -> AwaitableResponse {
    ++held;
    boost::system::error_code ec;
    co_await release.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return HttpResponse{200, "", {}, "released"};
  });
  server.route("GET", "/ok", [](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, "fine"};
  });
  const std::uint16_t port = server.start();
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), port};
    auto opened = [&](std::string_view request) -> asio::awaitable<tcp::socket> {
      tcp::socket socket(ex);
      co_await socket.async_connect(at, asio::use_awaitable);  // the kernel's, in the backlog at worst
      co_await testing::write_text(socket, request);
      co_return socket;
    };
    // Bounded, so that an answer that never comes fails the test rather than holding it.
    auto answer = [&](tcp::socket& socket, std::string_view last) -> asio::awaitable<std::string> {
      asio::steady_timer bound(ex, std::chrono::seconds(20));
      bound.async_wait([&socket](boost::system::error_code ec) {
        if (!ec) socket.close();
      });
      std::string reply;
      co_await asio::async_read_until(socket, asio::dynamic_buffer(reply), last, asio::use_awaitable);
      co_return reply.substr(reply.size() - last.size());
    };
    const std::string get_ok = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";

    const std::string get_hold = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";

    // Two requests in flight hold both places.
    tcp::socket holding = co_await opened(get_hold);
    tcp::socket leaving = co_await opened(get_hold);
    co_await testing::until([&] { return held == 2; });
    tcp::socket waiting = co_await opened(get_ok);
    asio::steady_timer pause(ex, std::chrono::milliseconds(300));
    co_await pause.async_wait(asio::use_awaitable);
    EXPECT_EQ(server.open_connections(), 2u);
    EXPECT_EQ(waiting.available(), 0u);
    // A connection that closes makes room at once: the one waiting is taken and answered.
    leaving.close();
    EXPECT_EQ(co_await answer(waiting, "fine"), "fine");

    // `waiting`, answered, now stays idle; the next one makes it give way, not the held request.
    tcp::socket next = co_await opened(get_ok);
    EXPECT_EQ(co_await answer(next, "fine"), "fine");
    char byte = 0;
    boost::system::error_code closed;
    co_await waiting.async_read_some(asio::buffer(&byte, 1),
                                     asio::redirect_error(asio::use_awaitable, closed));
    EXPECT_EQ(closed, asio::error::eof);
    EXPECT_EQ(holding.available(), 0u);
    release.cancel();
    EXPECT_EQ(co_await answer(holding, "released"), "released");
    EXPECT_LE(server.open_connections(), 2u);
  }());
  // Said once for the spell at the bound.
  const auto warnings = logs.messages(logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Holding 2 connections on port " + std::to_string(port) +
                             ", as many as it takes (max_connections)"),
            std::string::npos)
      << warnings[0];
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndServesManyAtOnce) {
  server.route("GET", "/who", [](const HttpServerRequest& r) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, r.remote_address};
  });
  // Holds each request until all of them have arrived, so they must be in flight together.
  int waiting = 0;
  const int clients = 50;
  asio::steady_timer all_here(io, asio::steady_timer::time_point::max());
  server.route("GET", "/gather", [&](const HttpServerRequest&) -> AwaitableResponse {
    if (++waiting == clients) all_here.cancel();
    boost::system::error_code ec;
    if (waiting < clients) co_await all_here.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return HttpResponse{200, "", {}, "ok"};
  });
  server.start();
  auto first = fetch({"GET", url("/who")});
  auto second = fetch({"GET", url("/who")});
  EXPECT_EQ(first.body, second.body);  // the same client port: the connection was reused

  std::vector<HttpClient> many(clients);
  auto all = testing::run(io, [&]() -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::future<HttpResponse>> futures;
    for (auto& c : many)
      futures.push_back(asio::co_spawn(ex, c.request({"GET", url("/gather")}), asio::use_future));
    int done = 0;
    for (auto& f : futures) {
      co_await testing::until([&] { return testing::ready(f); });
      done += f.get().body == "ok";
    }
    co_return done;
  }());
  EXPECT_EQ(all, clients);
}

// The next request arrives while the first handler still runs, so the server reads it while it
// watches for the client leaving; it must be served intact once the first answer is out.
TEST_F(HttpServerTest, ServesARequestPipelinedWhileTheHandlerRuns) {
  asio::steady_timer arrived(io, asio::steady_timer::time_point::max());
  asio::steady_timer release(io, asio::steady_timer::time_point::max());
  server.route("GET", "/hold", [&](const HttpServerRequest&) -> AwaitableResponse {
    arrived.cancel();
    boost::system::error_code ec;
    co_await release.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return HttpResponse{200, "", {}, "held"};
  });
  server.route("POST", "/echo", [](const HttpServerRequest& r) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, r.headers.get("X-Padding").value_or("") + "|" + r.body};
  });
  server.route("GET", "/release", [&](const HttpServerRequest&) -> AwaitableResponse {
    release.cancel();
    co_return HttpResponse{200, "", {}, "released"};
  });
  server.start();
  const std::string padding(300, 'p');
  const std::string body(200, 'b');
  auto reply = testing::run(io, [&]() -> asio::awaitable<std::string> {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), server.port()}, asio::use_awaitable);
    co_await testing::write_text(socket, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    boost::system::error_code ec;
    co_await arrived.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const std::string pipelined = "POST /echo HTTP/1.1\r\nHost: x\r\nX-Padding: " + padding +
                                  "\r\nContent-Length: 200\r\nConnection: close\r\n\r\n" + body;
    co_await testing::write_text(socket, pipelined);
    // A whole exchange on another connection gives the server time to read the pipelined bytes.
    HttpClient other;
    HttpRequest release_request{"GET", url("/release")};
    HttpResponse released = co_await other.request(std::move(release_request));
    EXPECT_EQ(released.body, "released");
    std::string all;
    co_await asio::async_read(socket, asio::dynamic_buffer(all),
                              asio::redirect_error(asio::use_awaitable, ec));
    co_return all;
  }());
  auto held = reply.find("held");
  auto echoed = reply.find(padding + "|" + body);
  ASSERT_NE(held, std::string::npos) << reply;
  ASSERT_NE(echoed, std::string::npos) << reply;
  EXPECT_LT(held, echoed);
}

TEST_F(HttpServerTest, StreamsEventsAndAClientDisconnectCancelsTheHandler) {
  bool handler_cancelled = false;
  bool handler_finished = false;
  server.route_stream(
      "GET", "/events", [&](const HttpServerRequest&, ResponseWriter& writer) -> asio::awaitable<void> {
        Headers headers;
        headers.set("Content-Type", "text/event-stream");
        co_await writer.start(200, std::move(headers));
        try {
          for (int i = 0;; ++i) {
            const std::string event = format_sse_event({"tick", std::to_string(i), std::to_string(i), {}});
            co_await writer.write(event);
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::use_awaitable);
          }
        } catch (const boost::system::system_error& e) {
          handler_cancelled = e.code() == asio::error::operation_aborted;
          throw;
        }
        handler_finished = true;
      });
  server.start();
  ornil::testing::LogCapture logs(logging::get_logger("ornil.http_server"));
  auto events = testing::run(io, [&]() -> asio::awaitable<std::vector<SseEvent>> {
    auto stream = co_await client.stream({"GET", url("/events")});
    EXPECT_EQ(stream.headers().get("Content-Type"), "text/event-stream");
    SseParser parser;
    std::vector<SseEvent> got;
    while (got.size() < 3) {
      auto chunk = co_await stream.next_chunk();
      if (!chunk) break;
      for (auto& e : parser.feed(*chunk)) got.push_back(std::move(e));
    }
    co_return got;  // the stream is dropped here, which closes the connection
  }());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], (SseEvent{"tick", "2", "2", {}}));
  testing::run(io, testing::until([&] { return server.open_connections() == 0; }));
  EXPECT_TRUE(handler_cancelled);
  EXPECT_FALSE(handler_finished);
  EXPECT_TRUE(logs.messages(logging::ERROR).empty());  // a client that leaves is no failure
}

TEST_F(HttpServerTest, GracefulStopFinishesRequestsInFlightAndRefusesNewOnes) {
  asio::steady_timer release(io, asio::steady_timer::time_point::max());
  bool entered = false;
  server.route("GET", "/slow", [&](const HttpServerRequest&) -> AwaitableResponse {
    entered = true;
    boost::system::error_code ec;
    co_await release.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return HttpResponse{200, "", {}, "finished"};
  });
  server.start();
  HttpClient idle_client;
  EXPECT_EQ(testing::run(io, idle_client.request({"GET", url("/missing")})).status,
            404);  // leaves an idle connection

  auto result = testing::run(io, [&]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto slow = asio::co_spawn(ex, client.request({"GET", url("/slow")}), asio::use_future);
    co_await testing::until([&] { return entered; });
    auto stopped = asio::co_spawn(ex, server.stop(std::chrono::seconds(30)), asio::use_future);
    release.cancel();
    co_await testing::until([&] { return testing::ready(stopped); });
    co_return slow.get().body;
  }());
  EXPECT_EQ(result, "finished");
  EXPECT_EQ(server.open_connections(), 0u);
  EXPECT_THROW(testing::run(io, HttpClient().request({"GET", url("/slow")})), ConnectionError);
}

// Large bodies against the server's bound on the memory of the bodies it reads at once
// (max_body_memory). Here one share of a 64 KiB body (18 times it, 1152 KiB) fits and two do not;
// the request time-out, which a body waiting for room may wait, is a second.
class HttpServerBodyMemoryTest : public ::testing::Test {
 protected:
  HttpServerBodyMemoryTest() : server(io.get_executor(), options()) {
    server.route("POST", "/hold", [this](const HttpServerRequest& r) -> AwaitableResponse {
      ++entered;
      boost::system::error_code ec;
      if (!released) co_await release.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return HttpResponse{200, "", {}, std::to_string(r.body.size())};
    });
    server.route("POST", "/echo", [](const HttpServerRequest& r) -> AwaitableResponse {
      co_return HttpResponse{200, "", {}, std::to_string(r.body.size())};
    });
    server.start();
  }

  static HttpServerOptions options() {
    HttpServerOptions options;
    options.max_body_size = 256 * 1024;
    options.max_body_memory = 1536 * 1024;
    options.request_timeout = std::chrono::seconds(1);
    return options;
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  void free_the_held() {
    released = true;
    release.cancel();
  }
  // Sends raw bytes on a connection of its own and returns all the server answers until it closes.
  asio::awaitable<std::string> exchange_raw(std::string bytes) {
    return testing::exchange_raw(server.port(), std::move(bytes));
  }

  static constexpr std::size_t kLarge = 64 * 1024;
  asio::io_context io;
  HttpServer server;
  asio::steady_timer release{io, asio::steady_timer::time_point::max()};
  bool released = false;
  int entered = 0;
};

// While one large body is held, another finds no room to be read: it waits, and after the request
// time-out gets 503 with Retry-After, its handler never run; so does a chunked one once it reaches
// the size of a large body. A body below that size is served meanwhile. Once the held one ends its
// room is free for the next.
TEST_F(HttpServerBodyMemoryTest, ALargeBodyWithoutRoomWaitsThen503sWhileSmallOnesAreServed) {
  const std::string large(kLarge, 'l');
  std::string chunked = "POST /hold HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 128; ++i) chunked += "400\r\n" + std::string(1024, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  HttpClient held_client;
  HttpClient small_client;
  HttpClient next_client;
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto held = asio::co_spawn(ex, held_client.request({"POST", url("/hold"), {}, large}), asio::use_future);
    co_await testing::until([&] { return entered == 1; });
    auto waiting = asio::co_spawn(ex,
                                  exchange_raw("POST /hold HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                               std::to_string(kLarge) + "\r\n\r\n" + large),
                                  asio::use_future);
    auto waiting_chunked = asio::co_spawn(ex, exchange_raw(chunked), asio::use_future);
    const std::string below(kLarge - 1, 's');
    HttpResponse small = co_await small_client.request({"POST", url("/echo"), {}, below});
    EXPECT_EQ(small.body, std::to_string(below.size()));
    co_await testing::until([&] { return testing::ready(waiting) && testing::ready(waiting_chunked); });
    for (const std::string& reply : {waiting.get(), waiting_chunked.get()}) {
      EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 503") << reply.substr(0, 300);
      EXPECT_NE(reply.find("\r\nRetry-After: 5\r\n"), std::string::npos) << reply.substr(0, 300);
    }
    EXPECT_EQ(entered, 1);
    free_the_held();
    co_await testing::until([&] { return testing::ready(held); });
    EXPECT_EQ(held.get().body, std::to_string(kLarge));
    HttpResponse next = co_await next_client.request({"POST", url("/hold"), {}, large});
    EXPECT_EQ(next.body, std::to_string(kLarge));
  }());
}

// Bodies that stop arriving hold only what came: while three connections that each declared a
// large body and sent one byte of it stay, other large bodies, declared or chunked, are read and
// answered at once. The request time-out is long here: only the holders could reach it.
TEST(HttpServerBodyMemory, BodiesThatStopArrivingKeepNoOtherWaiting) {
  asio::io_context io;
  HttpServerOptions options;
  options.max_body_size = 256 * 1024;
  options.max_body_memory = 1536 * 1024;  // one share of a 64 KiB body fits, two do not
  options.request_timeout = std::chrono::minutes(10);
  HttpServer server(io.get_executor(), options);
  server.route("POST", "/echo", [](const HttpServerRequest& r) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, std::to_string(r.body.size())};
  });
  const std::uint16_t port = server.start();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/echo";
  const std::size_t large = 64 * 1024;
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 64; ++i) chunked += "400\r\n" + std::string(1024, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  HttpClient client;
  testing::run(io, [&]() -> asio::awaitable<void> {
    std::vector<tcp::socket> holders;
    for (int i = 0; i < 3; ++i) {
      holders.emplace_back(co_await asio::this_coro::executor);
      co_await holders.back().async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
      co_await testing::write_text(
          holders.back(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(large) + "\r\n\r\nl");
    }
    co_await testing::until([&] { return server.open_connections() == 3; });
    // The holders' heads came before this one's: they have been read by its answer.
    co_await client.request({"POST", url, {}, "s"});
    HttpResponse declared = co_await client.request({"POST", url, {}, std::string(large, 'l')});
    EXPECT_EQ(declared.status, 200);
    EXPECT_EQ(declared.body, std::to_string(large));
    const std::string reply = co_await testing::exchange_raw(port, chunked);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply.substr(0, 300);
    EXPECT_GE(server.open_connections(), 3u);  // the holders are still there
    for (tcp::socket& holder : holders) holder.close();
    co_await testing::until([&] { return server.open_connections() <= 1; });  // the client's, idle
  }());
}

// A stream that has begun has read its body: it keeps only the body's own bytes, and the next large
// body finds room while the stream stays open. A body waiting for room when the server stops ends
// with the stop.
TEST_F(HttpServerBodyMemoryTest, AStreamThatHasBegunLeavesRoomAndAStopEndsAWaitingBody) {
  server.route_stream("POST", "/stream",
                      [this](const HttpServerRequest&, ResponseWriter& writer) -> asio::awaitable<void> {
                        co_await writer.start(200);
                        ++entered;
                        boost::system::error_code ec;
                        if (!released)
                          co_await release.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                        co_await writer.finish("streamed");
                      });
  const std::string large(kLarge, 'l');
  HttpClient streaming_client;
  HttpClient next_client;
  HttpClient held_client;
  testing::run(io, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto stream = co_await streaming_client.stream({"POST", url("/stream"), {}, large});
    EXPECT_EQ(stream.status(), 200);
    HttpResponse next = co_await next_client.request({"POST", url("/echo"), {}, large});
    CO_ASSERT_EQ(next.body, std::to_string(kLarge));
    // The stream's body and one held body fill the room: a third waits, until the stop ends it.
    auto held = asio::co_spawn(ex, held_client.request({"POST", url("/hold"), {}, large}), asio::use_future);
    co_await testing::until([&] { return entered == 2; });
    auto waiting = asio::co_spawn(ex,
                                  exchange_raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                               std::to_string(kLarge) + "\r\n\r\n" + large),
                                  asio::use_future);
    // The stream's, the idle one of the second body, the held one's and the waiting one's.
    co_await testing::until([&] { return server.open_connections() == 4; });
    co_await server.stop(std::chrono::milliseconds(50));
    co_await testing::until([&] { return testing::ready(waiting) && testing::ready(held); });
    EXPECT_EQ(waiting.get(), "");
    EXPECT_EQ(server.open_connections(), 0u);
  }());
}

// A client that stops reading holds a reply's memory and a descriptor for as long as it stays. A
// write that makes no progress for the request time-out closes the connection and drops the reply,
// whole or streamed; a client that reads slowly still gets all of it, however long that takes.
TEST(HttpServerWrites, AReplyNobodyReadsIsDroppedOnceItsWriteStopsMoving) {
  asio::io_context io;
  HttpServerOptions options;
  // Long enough that a reader descheduled on a busy machine still counts as reading.
  options.request_timeout = std::chrono::milliseconds(800);
  HttpServer server(io.get_executor(), options);
  // Far more than the socket buffers of both sides hold.
  const std::string big(12 * 1024 * 1024, 'x');
  server.route("GET", "/whole", [&](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, big};
  });
  std::string stream_error;
  server.route_stream("GET", "/stream",
                      [&](const HttpServerRequest&, ResponseWriter& writer) -> asio::awaitable<void> {
                        const std::string chunk(64 * 1024, 'y');
                        try {
                          for (std::size_t sent = 0; sent < big.size(); sent += chunk.size())
                            co_await writer.write(chunk);
                        } catch (const ConnectionError& e) {
                          stream_error = e.what();
                          throw;
                        }
                      });
  const std::uint16_t port = server.start();
  ornil::testing::LogCapture logs(logging::get_logger("ornil.http_server"));

  // A client whose receive buffer is small, so the server's writes soon wait for it.
  auto connect = [&](const char* path) -> asio::awaitable<tcp::socket> {
    tcp::socket socket(co_await asio::this_coro::executor);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    co_await testing::write_text(socket, "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    co_return socket;
  };
  auto pause = [](std::chrono::milliseconds time) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    co_await timer.async_wait(asio::use_awaitable);
  };

  for (const char* path : {"/whole", "/stream"}) {
    const bool closed = testing::run(io, [&]() -> asio::awaitable<bool> {
      tcp::socket silent = co_await connect(path);
      // Never read; the server gives up within a few time-outs (bounded here at 7 of them).
      for (int i = 0; i < 200 && server.open_connections() > 0; ++i)
        co_await pause(std::chrono::milliseconds(30));
      co_return server.open_connections() == 0;
    }());
    EXPECT_TRUE(closed) << path;
  }
  EXPECT_NE(stream_error.find("no progress"), std::string::npos) << stream_error;
  EXPECT_TRUE(logs.messages(logging::ERROR).empty());  // a client that stops reading is no failure

  // Reading a little at a time, with pauses well inside the time-out, the whole reply arrives,
  // although that takes longer than one time-out in all (48 pauses of 30 ms).
  for (const char* path : {"/whole", "/stream"}) {
    const std::size_t received = testing::run(io, [&]() -> asio::awaitable<std::size_t> {
      tcp::socket reader = co_await connect(path);
      std::vector<char> buffer(16 * 1024);
      const auto started = std::chrono::steady_clock::now();
      std::size_t total = 0;
      std::size_t since_pause = 0;
      boost::system::error_code ec;
      while (!ec && total < big.size()) {
        const std::size_t got = co_await reader.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        total += got;
        since_pause += got;
        if (since_pause >= 256 * 1024) {
          since_pause = 0;
          co_await pause(std::chrono::milliseconds(30));
        }
      }
      EXPECT_GT(std::chrono::steady_clock::now() - started, options.request_timeout) << path;
      co_return total;
    }());
    EXPECT_GE(received, big.size()) << path;
  }
}

TEST(HttpServerStop, CancelsHandlersStillRunningAfterTheGracePeriod) {
  asio::io_context io;
  HttpServer server(io.get_executor());
  bool started = false;
  bool cancelled = false;
  server.route("GET", "/never", [&](const HttpServerRequest&) -> AwaitableResponse {
    started = true;
    try {
      co_await testing::wait_forever();
    } catch (const boost::system::system_error&) {
      cancelled = true;
      throw;
    }
    co_return HttpResponse{};
  });
  auto port = server.start();
  HttpClient client;
  auto outcome = testing::run(io, [&]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto pending = asio::co_spawn(
        ex, client.request({"GET", "http://127.0.0.1:" + std::to_string(port) + "/never"}), asio::use_future);
    // An accepted connection whose request is still being read is closed at once by stop(); wait
    // for the handler itself so the grace period is what ends it.
    co_await testing::until([&] { return started; });
    co_await server.stop(std::chrono::milliseconds(50));
    co_await testing::until([&] { return testing::ready(pending); });
    try {
      pending.get();
      co_return "answered";
    } catch (const ConnectionError&) {
      co_return "connection closed";
    }
  }());
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(outcome, "connection closed");
}

}  // namespace
}  // namespace ornil::rt
