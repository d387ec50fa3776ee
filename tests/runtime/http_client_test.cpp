#include "runtime/http/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "runtime/http/server.hpp"
#include "tests/runtime/http_test_support.hpp"
#include "tests/support/no_descriptors.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::RawPeer;
using AwaitableResponse = asio::awaitable<HttpResponse>;
using namespace std::chrono_literals;

// Every answer of these tests comes at once, so each wait has ample time on a busy machine; a test
// whose peer never answers sets a short wait of its own (kNoAnswerWait).
HttpClientOptions quick_options() {
  HttpClientOptions options;
  options.connect_timeout = 30s;
  options.read_timeout = 30s;
  return options;
}

// For the peers that never answer: the wait that must time out, and the only one that can.
constexpr auto kNoAnswerWait = 300ms;

// One scripted peer answer for each kind of broken exchange, and the error the client must raise.
struct FaultCase {
  const char* name;
  std::function<asio::awaitable<void>(tcp::socket&)> script;
  // reply: a RemoteProtocolError, for a reply the client refused; connection: any other ConnectionError
  enum Kind { connection, reply, timeout, value } kind;
  const char* says = "";  // in the error's text
};

asio::awaitable<void> answer(tcp::socket& socket, std::string reply, bool then_wait = false) {
  co_await testing::read_head(socket);
  co_await testing::write_text(socket, reply);
  if (then_wait) co_await testing::wait_forever();
}

// A chunked reply of "{}" in two parts: its head but the blank line that ends it, then the end of the
// head, the body and its last chunk, up to the trailer.
const std::string kChunkedReplyHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
const std::string kChunkedReplyBody = "\r\n2\r\n{}\r\n0\r\n";
// What the client says of a chunk line or a trailer past the header limit.
constexpr const char* kPastTheLimit = "failed: header or trailer limit exceeded";

TEST(HttpClientFaults, EachEndsInTheRightErrorWithoutLeakingSockets) {
  const std::vector<FaultCase> cases = {
      {"bad start line", [](tcp::socket& s) { return answer(s, "HTTP/1.1 OK-ish\r\n\r\n"); },
       FaultCase::reply},
      {"not HTTP at all", [](tcp::socket& s) { return answer(s, "SSH-2.0-OpenSSH\r\n\r\n"); },
       FaultCase::reply},
      {"oversized headers",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n");
       },
       FaultCase::reply},
      {"bad chunk size",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\nabc\r\n0\r\n\r\n");
       },
       FaultCase::reply},
      {"closes mid-body",
       [](tcp::socket& s) { return answer(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part"); },
       FaultCase::connection},
      {"closes mid-chunk",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc");
       },
       FaultCase::connection},
      {"closes before answering",
       [](tcp::socket& s) -> asio::awaitable<void> { co_await testing::read_head(s); },
       FaultCase::connection},
      {"never answers",
       [](tcp::socket& s) -> asio::awaitable<void> {
         co_await testing::read_head(s);
         co_await testing::wait_forever();
       },
       FaultCase::timeout},
      {"stalls mid-body",
       [](tcp::socket& s) { return answer(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", true); },
       FaultCase::timeout},
      {"body over the limit",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'));
       },
       FaultCase::value},
      {"chunked body over the limit",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
                              std::string(4096, 'b') + "\r\n0\r\n\r\n");
       },
       FaultCase::value},
      // The trailer and the chunk extensions count with the head against max_header_size (64 KiB).
      {"a trailer field of 70 KB",
       [](tcp::socket& s) {
         return answer(
             s, kChunkedReplyHead + kChunkedReplyBody + "X-Trailer: " + std::string(70000, 't') + "\r\n\r\n");
       },
       FaultCase::reply, kPastTheLimit},
      {"a trailer of many small fields (4 MiB)",
       [](tcp::socket& s) {
         std::string fields;
         for (int i = 0; i < 512 * 1024; ++i) fields += "X-T: a\r\n";
         return answer(s, kChunkedReplyHead + kChunkedReplyBody + fields + "\r\n");
       },
       FaultCase::reply, kPastTheLimit},
      {"head and trailer each within the limit, past it together",
       [](tcp::socket& s) {
         return answer(s, kChunkedReplyHead + "X-Head: " + std::string(40000, 'h') + "\r\n" +
                              kChunkedReplyBody + "X-Trailer: " + std::string(40000, 't') + "\r\n\r\n");
       },
       FaultCase::reply, kPastTheLimit},
      {"a chunk extension of 1 MiB",
       [](tcp::socket& s) {
         return answer(s, kChunkedReplyHead + "\r\n2;x=" + std::string(1 << 20, 'e') + "\r\n{}\r\n0\r\n\r\n");
       },
       FaultCase::reply, kPastTheLimit},
      {"a chunk-size line of 1 MiB",
       [](tcp::socket& s) {
         return answer(s, kChunkedReplyHead + "\r\n" + std::string(1 << 20, '0') + "2\r\n{}\r\n0\r\n\r\n");
       },
       FaultCase::reply, kPastTheLimit},
      // A line that ends in a bare LF fails at once; the peer stays, so no close ends the wait.
      {"chunk lines in bare LFs",
       [](tcp::socket& s) { return answer(s, kChunkedReplyHead + "\r\n2\n{}\n0\n\n", true); },
       FaultCase::reply, "bad line ending"},
      {"a trailer field in a bare LF",
       [](tcp::socket& s) {
         return answer(s, kChunkedReplyHead + kChunkedReplyBody + "X-Trailer: t\n\n", true);
       },
       FaultCase::reply, "bad line ending"},
      // A field Beast refuses is named, with what is wrong with it.
      {"a control byte in a header's value",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nMcp-Session-Id: ab\x01xy\r\nContent-Length: 0\r\n\r\n");
       },
       FaultCase::reply,
       "failed: the server sent the header 'Mcp-Session-Id' with a control character in its value"},
      {"a control byte in a folded line of a header",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nX-Folded: one\r\n t\x7fwo\r\nContent-Length: 0\r\n\r\n");
       },
       FaultCase::reply,
       "failed: the server sent the header 'X-Folded' with a control character in its value"},
      {"a header name that is no token",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nBad\tName: x\r\nContent-Length: 0\r\n\r\n");
       },
       FaultCase::reply, "failed: the server sent a header whose name is not a token: 'Bad\\tName'"},
      {"a Connection list that does not parse",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nConnection: close, @\r\nContent-Length: 0\r\n\r\n");
       },
       FaultCase::reply, "failed: the server sent the header 'Connection' with a malformed value"},
      // A body in a transfer coding the client does not undo is no body to hand on.
      {"gzip, chunked",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
       },
       FaultCase::reply},
      {"chunked, gzip, to the close",
       [](tcp::socket& s) {
         return answer(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n{}");
       },
       FaultCase::reply},
  };
  const int baseline = testing::open_descriptors();
  for (const auto& c : cases) {
    {
      asio::io_context io;
      RawPeer peer(io, c.script);
      auto options = quick_options();
      options.max_body_size = 1024;
      if (c.kind == FaultCase::timeout) options.read_timeout = kNoAnswerWait;
      HttpClient client(options);
      try {
        testing::run(io, client.request({"GET", peer.url()}));
        ADD_FAILURE() << c.name << ": no error";
      } catch (const TimeoutError&) {
        EXPECT_EQ(c.kind, FaultCase::timeout) << c.name;
      } catch (const RemoteProtocolError& e) {
        EXPECT_EQ(c.kind, FaultCase::reply) << c.name << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
      } catch (const ConnectionError& e) {
        EXPECT_EQ(c.kind, FaultCase::connection) << c.name << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
      } catch (const ValueError& e) {
        EXPECT_EQ(c.kind, FaultCase::value) << c.name << ": " << e.what();
      }
      EXPECT_EQ(client.idle_connections(), 0u) << c.name;
    }
    EXPECT_EQ(testing::open_descriptors(), baseline) << c.name;
  }
}

// A trailer within the limit is read past and dropped; the connection goes on to the next request.
TEST(HttpClientTrailers, ATrailerWithinTheLimitEndsTheBodyAndKeepsTheConnection) {
  asio::io_context io;
  RawPeer peer(io, [](tcp::socket& s) -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      co_await testing::read_head(s);
      co_await testing::write_text(
          s, kChunkedReplyHead + kChunkedReplyBody + "X-Trailer: " + std::string(30000, 't') + "\r\n\r\n");
    }
  });
  HttpClient client(quick_options());
  for (int i = 0; i < 2; ++i) {
    const HttpResponse response = testing::run(io, client.request({"GET", peer.url()}));
    EXPECT_EQ(response.body, "{}");
    EXPECT_FALSE(response.headers.contains("X-Trailer"));
  }
  EXPECT_EQ(peer.accepted(), 1);
}

// An HTTP/1.0 reply with a Transfer-Encoding has faulty framing whatever it says of keeping the
// connection (RFC 9112 §6.1): its body is read, and the connection goes rather than back to the pool.
TEST(HttpClientFaults, AnHttp10ReplyWithATransferEncodingEndsItsConnection) {
  asio::io_context io;
  RawPeer peer(io, [](tcp::socket& s) {
    return answer(s, "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "2\r\n{}\r\n0\r\n\r\n");
  });
  HttpClient client(quick_options());
  EXPECT_EQ(testing::run(io, client.request({"GET", peer.url()})).body, "{}");
  EXPECT_EQ(client.idle_connections(), 0u);
}

// Beast's field table holds a field of 64 KiB at most and throws past it, so a client that allows a
// larger head refuses such a field as a head past its limit.
TEST(HttpClientFaults, AHeadFieldLongerThanAFieldCanBeIsRefusedUnderALargerLimit) {
  asio::io_context io;
  RawPeer peer(io, [](tcp::socket& s) {
    return answer(
        s, "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'h') + "\r\nContent-Length: 2\r\n\r\n{}");
  });
  auto options = quick_options();
  options.max_header_size = 256 * 1024;
  HttpClient client(options);
  EXPECT_THROW(testing::run(io, client.request({"GET", peer.url()})), ConnectionError);
}

TEST(HttpClientFaults, RefusedConnectionAndOverallTimeout) {
  asio::io_context io;
  std::uint16_t closed_port;
  {
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  HttpClient client(quick_options());
  EXPECT_THROW(
      testing::run(io, client.request({"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/"})),
      ConnectionError);

  // A peer that trickles bytes never trips the read time-out; the overall one still ends it.
  RawPeer trickle(io, [](tcp::socket& s) -> asio::awaitable<void> {
    co_await testing::read_head(s);
    co_await testing::write_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    asio::steady_timer pause(s.get_executor());
    while (true) {
      co_await testing::write_text(s, "x");
      pause.expires_after(20ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
  });
  auto options = quick_options();
  options.timeout = 200ms;
  HttpClient bounded(options);
  EXPECT_THROW(testing::run(io, bounded.request({"GET", trickle.url()})), TimeoutError);
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : server(io.get_executor()), client(quick_options()) {
    server.route("GET", "/hello", [](const HttpServerRequest& r) -> AwaitableResponse {
      co_return HttpResponse{
          200, "", {{"X-Seen-Custom", r.headers.get("x-custom").value_or("")}}, "hello " + r.remote_address};
    });
    server.route("POST", "/echo", [](const HttpServerRequest& r) -> AwaitableResponse {
      co_return HttpResponse{200, "", {{"X-Method", r.method}}, r.body};
    });
    server.route("GET", "/missing-task", [](const HttpServerRequest&) -> AwaitableResponse {
      co_return HttpResponse{404, "", {}, "{\"error\": \"no task\"}"};
    });
    server.route_stream("GET", "/chunks",
                        [](const HttpServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
                          for (const char* chunk : {"one ", "two ", "three"}) co_await w.write(chunk);
                        });
    server.start();
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }

  asio::io_context io;
  HttpServer server;
  HttpClient client;
};

TEST_F(HttpClientTest, RoundTripsAndReusesTheConnection) {
  auto first = testing::run(io, client.request({"GET", url("/hello"), {{"X-Custom", "yes"}}}));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.headers.get("x-seen-custom"), "yes");
  EXPECT_EQ(client.idle_connections(), 1u);
  auto second = testing::run(io, client.request({"GET", url("/hello")}));
  EXPECT_EQ(first.body, second.body);  // same client address and port: one connection for both

  auto echoed = testing::run(
      io, client.request({"POST", url("/echo"), {{"Content-Type", "text/plain"}}, std::string(200000, 'e')}));
  EXPECT_EQ(echoed.body.size(), 200000u);
  EXPECT_EQ(testing::run(io, client.request({"POST", url("/echo")})).body, "");
}

// With no descriptor left for a socket the request fails at once, saying so: not as a cancellation,
// which is how the connect over a range of addresses reports it.
TEST_F(HttpClientTest, ASocketThatCannotBeOpenedFailsAtOnceSayingWhy) {
  if (const char* why = ornil::testing::NoDescriptorsLeft::why_unusable()) GTEST_SKIP() << why;
  std::string error;
  {
    ornil::testing::NoDescriptorsLeft exhausted;
    try {
      testing::run(io, client.request({"GET", url("/hello")}));
    } catch (const SocketError& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "connecting to 127.0.0.1:" + std::to_string(server.port()) +
                       " failed: no socket could be opened: Too many open files");
  EXPECT_EQ(testing::run(io, client.request({"GET", url("/hello")})).status, 200);
}

// Bodies many reads long, of a known length (sent and echoed) and chunked (of no known length),
// arrive byte for byte; one exactly at the size limit still fits, one byte more does not.
TEST_F(HttpClientTest, LargeBodiesArriveWholeUpToTheLimit) {
  std::string pattern;
  for (int i = 0; pattern.size() < 300000; ++i) pattern += std::to_string(i) + ",";
  server.route_stream("GET", "/pattern",
                      [&pattern](const HttpServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
                        for (std::size_t at = 0; at < pattern.size(); at += 7000)
                          co_await w.write(pattern.substr(at, 7000));
                      });
  const auto echoed = testing::run(io, client.request({"POST", url("/echo"), {}, pattern}));
  EXPECT_EQ(echoed.body, pattern);
  EXPECT_EQ(testing::run(io, client.request({"GET", url("/pattern")})).body, pattern);
  EXPECT_EQ(client.idle_connections(), 1u);

  auto options = quick_options();
  options.max_body_size = pattern.size();
  HttpClient exact(options);
  EXPECT_EQ(testing::run(io, exact.request({"GET", url("/pattern")})).body, pattern);
  EXPECT_EQ(testing::run(io, exact.request({"POST", url("/echo"), {}, pattern})).body, pattern);
  options.max_body_size = pattern.size() - 1;
  HttpClient short_by_one(options);
  EXPECT_THROW(testing::run(io, short_by_one.request({"GET", url("/pattern")})), ValueError);
  EXPECT_THROW(testing::run(io, short_by_one.request({"POST", url("/echo"), {}, pattern})), ValueError);
}

TEST_F(HttpClientTest, RetriesOnceWhenAReusedConnectionTurnsOutClosed) {
  // Answers the first request on each connection, then drops the connection when the next one
  // arrives: the race of a server closing an idle connection just as the client reuses it.
  RawPeer peer(io, [&](tcp::socket& s) -> asio::awaitable<void> {
    co_await testing::read_head(s);
    co_await testing::write_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    co_await testing::read_head(s);
  });
  EXPECT_EQ(testing::run(io, client.request({"GET", peer.url()})).body, "ok");
  EXPECT_EQ(testing::run(io, client.request({"GET", peer.url()})).body, "ok");  // retried on a new connection
  EXPECT_EQ(peer.accepted(), 2);
  // A POST might have been acted on already, so it is not sent twice.
  EXPECT_THROW(testing::run(io, client.request({"POST", peer.url(), {}, "once"})), ConnectionError);
  EXPECT_EQ(peer.accepted(), 2);
}

TEST_F(HttpClientTest, StreamsTheBodyAndRaisesForStatus) {
  auto chunks = testing::run(io, [&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream = co_await client.stream({"GET", url("/chunks")});
    std::vector<std::string> out;
    while (auto chunk = co_await stream.next_chunk()) out.push_back(*chunk);
    co_return out;
  }());
  std::string joined;
  for (auto& p : chunks) joined += p;
  EXPECT_EQ(joined, "one two three");
  EXPECT_EQ(client.idle_connections(), 1u);  // a body read to its end frees the connection

  auto missing = testing::run(io, client.request({"GET", url("/missing-task")}));
  try {
    missing.raise_for_status();
    ADD_FAILURE();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.body(), "{\"error\": \"no task\"}");
  }
  EXPECT_THROW(testing::run(io,
                            [&]() -> asio::awaitable<void> {
                              auto stream = co_await client.stream({"GET", url("/missing-task")});
                              co_await stream.raise_for_status();
                            }()),
               HttpStatusError);
}

TEST_F(HttpClientTest, AReasonPhraseThatIsNoUtf8ReadsAsValidTextInTheError) {
  RawPeer peer(io, [&](tcp::socket& s) -> asio::awaitable<void> {
    co_await testing::read_head(s);
    co_await testing::write_text(s,
                                 "HTTP/1.1 400 Requ\xeate refus\xe9"
                                 "e\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string shown =
      "Requ\xef\xbf\xbdte refus\xef\xbf\xbd"
      "e";  // U+FFFD for each byte
  const HttpResponse response = testing::run(io, client.request({"GET", peer.url()}));
  try {
    response.raise_for_status();
    ADD_FAILURE();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.reason(), shown);
    EXPECT_EQ(e.message(), "Client error '400 " + shown + "'");
  }
  try {
    testing::run(io, [&]() -> asio::awaitable<void> {
      auto stream = co_await client.stream({"GET", peer.url()});
      co_await stream.raise_for_status();
    }());
    ADD_FAILURE();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.message(), "Client error '400 " + shown + "' for url '" + peer.url() + "'");
  }
}

TEST_F(HttpClientTest, TimeLimitsPastWhatTheClockCountsMeanNoLimit) {
  constexpr auto kForever = std::chrono::milliseconds::max();
  HttpServerOptions server_options;
  server_options.idle_timeout = server_options.request_timeout = kForever;
  HttpServer patient(io.get_executor(), server_options);
  patient.route("POST", "/echo", [](const HttpServerRequest& r) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, r.body};
  });
  patient.start();
  HttpClientOptions options;
  options.connect_timeout = options.read_timeout = options.timeout = kForever;
  HttpClient unbounded(options);
  const std::string echo = "http://127.0.0.1:" + std::to_string(patient.port()) + "/echo";
  EXPECT_EQ(testing::run(io, unbounded.request({"POST", echo, {}, "first"})).body, "first");
  EXPECT_EQ(testing::run(io, unbounded.request({"POST", echo, {}, "again"})).body, "again");  // kept alive
  auto streamed = testing::run(io, [&]() -> asio::awaitable<std::string> {
    auto stream = co_await unbounded.stream({"GET", url("/chunks")});
    co_return co_await stream.read_all();
  }());
  EXPECT_EQ(streamed, "one two three");
}

TEST_F(HttpClientTest, CancellingTheAwaitingCoroutineCancelsTheRead) {
  server.route_stream("GET", "/silent",
                      [](const HttpServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
                        co_await w.write("first");
                        co_await testing::wait_forever();
                      });
  auto options = quick_options();
  options.read_timeout = 0ms;  // only cancellation can end the wait
  HttpClient patient(options);
  asio::cancellation_signal cancel;
  bool got_first = false;
  // A named lambda: the coroutine refers to its captures after this statement.
  auto read_twice = [&]() -> asio::awaitable<void> {
    auto stream = co_await patient.stream({"GET", url("/silent")});
    got_first = (co_await stream.next_chunk()).has_value();
    co_await stream.next_chunk();
  };
  auto future =
      asio::co_spawn(io, read_twice(), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  io.restart();
  while (!got_first) io.run_one();
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  while (future.wait_for(0s) != std::future_status::ready) io.run_one();
  EXPECT_THROW(future.get(), CancelledError);
  EXPECT_EQ(patient.idle_connections(), 0u);
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAsked) {
  server.route("POST", "/old", [](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{303, "", {{"Location", "/new"}}, "moved"};
  });
  server.route("GET", "/new", [](const HttpServerRequest& r) -> AwaitableResponse {
    co_return HttpResponse{200, "", {}, r.method + " new"};
  });
  server.route("POST", "/keep", [](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{307, "", {{"Location", "/echo"}}};
  });
  server.route("GET", "/loop", [](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{302, "", {{"Location", "/loop"}}};
  });

  EXPECT_EQ(testing::run(io, client.request({"POST", url("/old")})).status, 303);
  // Not followed, a redirect is no answer: raising for the status says where it pointed.
  const std::string pointed = "Redirect response '303 See Other' for url '" + url("/old") + "': it points to '/new'";
  try {
    testing::run(io, [&]() -> asio::awaitable<void> {
      auto stream = co_await client.stream({"POST", url("/old")});
      co_await stream.raise_for_status();
    }());
    ADD_FAILURE();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.message(), pointed);
    EXPECT_EQ(e.body(), "moved");
  }
  auto options = quick_options();
  options.follow_redirects = true;
  options.max_redirects = 3;
  HttpClient following(options);
  EXPECT_EQ(testing::run(io, following.request({"POST", url("/old"), {}, "data"})).body, "GET new");
  auto kept = testing::run(io, following.request({"POST", url("/keep"), {}, "payload"}));
  EXPECT_EQ(kept.body, "payload");
  EXPECT_EQ(kept.headers.get("X-Method"), "POST");
  EXPECT_THROW(testing::run(io, following.request({"GET", url("/loop")})), ConnectionError);

  // What fails where a redirect pointed names the redirect, in an error of its own kind.
  std::uint16_t closed_port;
  {
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/gone";
  server.route("GET", "/away", [&](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{307, "", {{"Location", closed}}};
  });
  try {
    testing::run(io, following.request({"GET", url("/away")}));
    ADD_FAILURE();
  } catch (const ConnectionError& e) {
    EXPECT_EQ(e.message(), "connecting to 127.0.0.1:" + std::to_string(closed_port) +
                               " failed: Connection refused (after a 307 redirect from " + url("/away") + ")");
    EXPECT_TRUE(e.cause());
  }
}

TEST_F(HttpClientTest, ARedirectToAnotherOriginDropsTheCredentials) {
  // The names of the headers each request arrived with, in order.
  auto names_seen = [](const HttpServerRequest& r) -> AwaitableResponse {
    std::string names;
    for (const auto& [name, value] : r.headers) names += name + ",";
    co_return HttpResponse{200, "", {}, names};
  };
  HttpServer other(io.get_executor());
  other.route("GET", "/headers", names_seen);
  other.start();
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/headers";
  server.route("GET", "/headers", names_seen);
  server.route("GET", "/to-same", [](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{307, "", {{"Location", "/headers"}}};
  });
  server.route("GET", "/to-other", [elsewhere](const HttpServerRequest&) -> AwaitableResponse {
    co_return HttpResponse{307, "", {{"Location", elsewhere}}};
  });

  auto options = quick_options();
  options.follow_redirects = true;
  options.credential_headers = {"X-Session-Token"};
  HttpClient following(options);
  const Headers sent{{"Authorization", "Bearer k"},
                     {"Proxy-Authorization", "Basic p"},
                     {"Cookie", "s=1"},
                     {"x-api-key", "k"},
                     {"api-key", "k"},
                     {"x-goog-api-key", "k"},
                     {"X-Session-Token", "t"},
                     {"X-Trace", "kept"}};
  const std::string all =
      "Host,Authorization,Proxy-Authorization,Cookie,x-api-key,api-key,x-goog-api-key,"
      "X-Session-Token,X-Trace,";
  EXPECT_EQ(testing::run(io, following.request({"GET", url("/to-same"), sent})).body, all);
  EXPECT_EQ(testing::run(io, following.request({"GET", url("/to-other"), sent})).body, "Host,X-Trace,");
}

// A line break in a field would end it early and add fields (or a request) of its own: such a field
// is refused before the request leaves, in words that never quote the value.
TEST_F(HttpClientTest, AFieldThatCannotGoOnTheWireAsItIsIsRefusedBeforeSending) {
  int arrived = 0;
  server.route("GET", "/count", [&arrived](const HttpServerRequest&) -> AwaitableResponse {
    ++arrived;
    co_return HttpResponse{200, "", {}, ""};
  });
  const auto open_stream = [this](Headers headers) -> asio::awaitable<int> {
    HttpResponseStream stream = co_await client.stream({"GET", url("/count"), std::move(headers)});
    co_return stream.status();
  };
  struct Case {
    Headers headers;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"Authorization", "Bearer s3cret\r\nX-Injected: yes"}},
            "Invalid HTTP header value for 'Authorization'"},
           {{{"X-Token", "s3cret\n"}}, "Invalid HTTP header value for 'X-Token'"},
           {{{"X-Token", std::string("s3c\0ret", 7)}}, "Invalid HTTP header value for 'X-Token'"},
           {{{"X Token", "v"}}, "Invalid HTTP header name 'X Token'"},
           {{{"X-Token\r\nX-Injected", "v"}}, "Invalid HTTP header name 'X-Token\\r\\nX-Injected'"},
           {{{"", "v"}}, "Invalid HTTP header name ''"},
       }) {
    for (bool streamed : {false, true}) {
      try {
        if (streamed)
          (void)testing::run(io, open_stream(c.headers));
        else
          (void)testing::run(io, client.request({"GET", url("/count"), c.headers}));
        ADD_FAILURE() << c.error;
      } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    }
  }
  EXPECT_EQ(arrived, 0);
  // A tab, spaces and bytes past ASCII go as they are.
  EXPECT_EQ(testing::run(io, client.request({"GET", url("/hello"), {{"X-Custom", "a\tb c \xc3\xa9"}}}))
                .headers.get("x-seen-custom"),
            "a\tb c \xc3\xa9");
}

TEST_F(HttpClientTest, UsesTheEnvironmentProxyOnlyWhenTrusted) {
  std::string seen_target;
  RawPeer proxy(io, [&](tcp::socket& s) -> asio::awaitable<void> {
    auto head = co_await testing::read_head(s);
    seen_target = head.substr(0, head.find("\r\n"));
    co_await testing::write_text(s, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
  });
  setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  HttpClient direct(quick_options());
  auto options = quick_options();
  options.trust_env = true;
  HttpClient trusting(options);
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(testing::run(io, direct.request({"GET", url("/hello")})).body.substr(0, 5), "hello");
  EXPECT_EQ(testing::run(io, trusting.request({"GET", url("/hello")})).body, "proxied");
  EXPECT_EQ(seen_target, "GET " + url("/hello") + " HTTP/1.1");
}

}  // namespace
}  // namespace ornil::rt
