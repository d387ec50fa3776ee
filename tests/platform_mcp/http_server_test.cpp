// Our server over SSE and streamable HTTP on a loopback rt::HttpServer in the test's own loop: our
// client through both transports, and raw requests for what a well-behaved client never sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "platform/mcp/server/sse_server.hpp"
#include "platform/mcp/server/streamable_http_server.hpp"
#include "platform/mcp/transports/sse_transport.hpp"
#include "platform/mcp/transports/streamable_http_transport.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/parse_body.hpp"
#include "runtime/http/server.hpp"
#include "runtime/value/json.hpp"
#include "tests/platform_mcp/server_conversation.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/failure_of.hpp"
#include "tests/support/held_workers.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using ornil::testing::run;

// Both transports of the test server on one loopback port: /sse with /messages/, /mcp answering with
// event streams, /mcp-json answering with JSON.
struct Served {
  explicit Served(boost::asio::any_io_executor executor) : http(executor) {
    auto server = ornil::testing::make_test_server();
    mcp::mount_sse(http, server);
    mcp::mount_streamable_http(http, server);
    mcp::StreamableHttpServerOptions json;
    json.path = "/mcp-json";
    json.json_response = true;
    mcp::mount_streamable_http(http, server, json);
    port = http.start();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  rt::HttpServer http;
  std::uint16_t port = 0;
};

mcp::HttpServerConfig config_for(std::string url) {
  mcp::HttpServerConfig config;
  config.url = std::move(url);
  config.timeout = 10;
  return config;
}

TEST(HttpServer, ServesOurClientOverEveryHttpTransport) {
  run([]() -> rt::Awaitable<bool> {
    Served served(co_await boost::asio::this_coro::executor);
    for (const std::string path : {"/mcp", "/mcp-json"}) {
      SCOPED_TRACE(path);
      auto transport = co_await mcp::StreamableHttpTransport::open(config_for(served.url(path)));
      co_await ornil::testing::converse_with_test_server(transport);
      EXPECT_TRUE(transport->session_id());
      co_await transport->close();
    }
    auto sse = co_await mcp::SseTransport::open(config_for(served.url("/sse")));
    EXPECT_EQ(sse->endpoint().rfind(served.url("/messages/?session_id="), 0), 0u) << sse->endpoint();
    co_await ornil::testing::converse_with_test_server(sse);
    co_await sse->close();
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

// Raw requests against one streamable-HTTP path.
struct RawClient {
  std::string url;
  rt::HttpClient client{rt::HttpClientOptions{}};

  rt::Awaitable<rt::HttpResponse> post(std::string body, rt::Headers extra) {
    rt::Headers headers{{"Content-Type", "application/json"},
                        {"Accept", "application/json, text/event-stream"}};
    for (const auto& [name, value] : extra) headers.set(name, value);
    rt::HttpRequest request("POST", url, std::move(headers), std::move(body));
    co_return co_await client.request(std::move(request));
  }
  rt::Awaitable<rt::HttpResponse> send(std::string method, rt::Headers headers) {
    rt::HttpRequest request(std::move(method), url, std::move(headers), std::string());
    co_return co_await client.request(std::move(request));
  }
};

const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"raw","version":"0"}}})";
const std::string PING = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

int64_t error_code_of(const rt::HttpResponse& response) {
  return rt::parse_json(response.body).at("error").at("code").as_int();
}

TEST(StreamableHttpServer, OpensChecksAndEndsSessions) {
  run([]() -> rt::Awaitable<bool> {
    Served served(co_await boost::asio::this_coro::executor);
    RawClient raw{served.url("/mcp-json")};
    rt::Headers none;

    // Before a session: only initialize is taken.
    rt::HttpResponse no_session = co_await raw.post(PING, none);
    EXPECT_EQ(no_session.status, 400);
    EXPECT_EQ(error_code_of(no_session), mcp::INVALID_REQUEST);
    rt::Headers unknown{{"Mcp-Session-Id", "no-such-session"}};
    EXPECT_EQ((co_await raw.post(PING, unknown)).status, 404);
    std::string batched_init = "[" + INITIALIZE + "," + PING + "]";
    EXPECT_EQ((co_await raw.post(batched_init, none)).status, 400);
    EXPECT_EQ((co_await raw.post("[" + INITIALIZE + "]", none)).status, 400);  // alone, but in a batch

    rt::HttpResponse init = co_await raw.post(INITIALIZE, none);
    EXPECT_EQ(init.status, 200);
    EXPECT_EQ(rt::parse_json(init.body).at("result").at("protocolVersion").as_text(), "2025-03-26");
    const std::optional<std::string> id = init.headers.get("Mcp-Session-Id");
    EXPECT_TRUE(id);
    if (!id) co_return false;
    rt::Headers session{{"Mcp-Session-Id", *id}};

    rt::HttpResponse initialized =
        co_await raw.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session);
    EXPECT_EQ(initialized.status, 202);
    EXPECT_TRUE(initialized.body.empty());
    rt::HttpResponse batch = co_await raw.post("[" + PING + "," + PING + "]", session);
    EXPECT_EQ(batch.status, 200);
    EXPECT_EQ(rt::parse_json(batch.body).as_list().size(), 2u);

    // Bad bodies and headers, each refused with its own status.
    rt::HttpResponse garbage = co_await raw.post("{not json", session);
    EXPECT_EQ(garbage.status, 400);
    EXPECT_EQ(error_code_of(garbage), mcp::PARSE_ERROR);
    // A number JSON cannot write back is refused as it arrives, before any tool sees it.
    rt::HttpResponse huge = co_await raw.post(
        R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"add","arguments":{"a":1e400,"b":1}}})",
        session);
    EXPECT_EQ(huge.status, 400);
    EXPECT_EQ(error_code_of(huge), mcp::PARSE_ERROR);
    rt::HttpResponse not_rpc = co_await raw.post(R"({"jsonrpc":"2.0","id":{}})", session);
    EXPECT_EQ(not_rpc.status, 400);
    EXPECT_EQ(error_code_of(not_rpc), mcp::INVALID_REQUEST);
    rt::HttpResponse old_rpc = co_await raw.post(R"({"jsonrpc":"1.0","id":7,"method":"ping"})", session);
    EXPECT_EQ(old_rpc.status, 400);
    EXPECT_EQ(rt::parse_json(old_rpc.body).at("id").as_int(), 7);  // its id, readable, comes back
    rt::Headers text_body{{"Mcp-Session-Id", *id}, {"Content-Type", "text/plain"}};
    EXPECT_EQ((co_await raw.post(PING, text_body)).status, 415);
    rt::Headers old_version{{"Mcp-Session-Id", *id}, {"MCP-Protocol-Version", "1999-01-01"}};
    EXPECT_EQ((co_await raw.post(PING, old_version)).status, 400);
    // Pages of loopback origins may call; any other origin (a name that only looks like a
    // loopback address included) is refused.
    const std::vector<std::pair<std::string, int>> origins = {
        {"http://attacker.example", 403},    {"http://127.attacker.example", 403},
        {"http://127.0.0.1.nip.io:80", 403}, {"null", 403},
        {"http://localhost:5173", 200},      {"http://127.0.0.1:3000", 200},
        {"http://[::1]:8080", 200}};
    for (std::size_t i = 0; i < origins.size(); ++i) {
      rt::Headers page{{"Mcp-Session-Id", *id}, {"Origin", origins[i].first}};
      rt::HttpResponse answer = co_await raw.post(PING, page);
      EXPECT_EQ(answer.status, origins[i].second) << origins[i].first;
    }
    // A body past the HTTP server's limit is refused (413) before it reaches the session; the
    // server may close the connection before our client has sent it all. The session lives on.
    std::string oversized = "[" + std::string(17 * 1024 * 1024, ' ') + "]";
    try {
      EXPECT_EQ((co_await raw.post(std::move(oversized), session)).status, 413);
    } catch (const rt::ConnectionError&) {
    }
    EXPECT_EQ((co_await raw.post(PING, session)).status, 200);
    rt::Headers json_only{{"Mcp-Session-Id", *id}, {"Accept", "application/json"}};
    EXPECT_EQ((co_await raw.send("GET", json_only)).status, 406);

    // DELETE ends the session: later requests in it are unknown.
    EXPECT_EQ((co_await raw.send("DELETE", session)).status, 200);
    EXPECT_EQ((co_await raw.post(PING, session)).status, 404);
    EXPECT_EQ((co_await raw.send("DELETE", session)).status, 404);
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

// A session opened on a raw client's path: its header, or none when initialize failed.
rt::Awaitable<std::optional<rt::Headers>> open_session(RawClient& raw) {
  rt::HttpResponse init = co_await raw.post(INITIALIZE, {});
  const std::optional<std::string> id = init.headers.get("Mcp-Session-Id");
  EXPECT_TRUE(id);
  if (!id) co_return std::nullopt;
  rt::Headers session{{"Mcp-Session-Id", *id}};
  EXPECT_EQ((co_await raw.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session)).status,
            202);
  co_return session;
}

std::string echo_call(std::string_view message_json) {
  return R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":{"message":)" +
         std::string(message_json) + "}}}";
}

TEST(HttpServer, RefusesABodyWhoseJsonWouldTakeMoreMemoryThanItsSizeMayAndKeepsServing) {
  run([]() -> rt::Awaitable<bool> {
    Served served(co_await boost::asio::this_coro::executor);
    // About a megabyte of one-digit numbers: values that take 24 times their text.
    std::string numbers = "[0";
    while (numbers.size() < 1024 * 1024) numbers += ",0";
    const std::string costly = echo_call(numbers + "]");

    RawClient streamable{served.url("/mcp-json")};
    std::optional<rt::Headers> session = co_await open_session(streamable);
    if (!session) co_return false;
    rt::HttpResponse refused = co_await streamable.post(costly, *session);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(error_code_of(refused), mcp::INVALID_REQUEST);
    EXPECT_EQ((co_await streamable.post(PING, *session)).status, 200);

    auto sse = co_await mcp::SseTransport::open(config_for(served.url("/sse")));
    RawClient in_session{sse->endpoint()};
    rt::HttpResponse refused_by_sse = co_await in_session.post(costly, {});
    EXPECT_EQ(refused_by_sse.status, 413);
    EXPECT_EQ(error_code_of(refused_by_sse), mcp::INVALID_REQUEST);
    EXPECT_EQ((co_await in_session.post(PING, {})).status, 202);
    std::optional<mcp::JsonRpcMessage> pong = co_await sse->receive();
    EXPECT_TRUE(pong && std::holds_alternative<mcp::JsonRpcResponse>(*pong));
    co_await sse->close();
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

TEST(HttpServer, ReadsALargeBodyOffTheLoopWhileOtherClientsAreServed) {
  run([]() -> rt::Awaitable<bool> {
    Served served(co_await boost::asio::this_coro::executor);
    RawClient raw{served.url("/mcp-json")};
    std::optional<rt::Headers> session = co_await open_session(raw);
    if (!session) co_return false;
    const std::string message(2 * rt::kBodyParsedOffLoopBytes, 'x');
    ornil::testing::HeldWorkers workers;
    co_await workers.hold();
    RawClient large_client{served.url("/mcp-json")};
    rt::Task<rt::HttpResponse> large =
        rt::spawn(large_client.post(echo_call("\"" + message + "\""), *session));
    // Pings are answered again and again while the large body waits for a worker to read it.
    int pings = 0;
    while (!large.done() && pings < 100) {
      EXPECT_EQ((co_await raw.post(PING, *session)).status, 200);
      ++pings;
    }
    EXPECT_FALSE(large.done());
    workers.release();
    const rt::HttpResponse reply = co_await large.wait();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(rt::parse_json(reply.body).at("result").at("content").as_list().at(0).at("text"),
              rt::Value("Echo: " + message));
    co_await workers.ended();
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

// Batches of about a megabyte whose entries would each cost a problem, a message or an answer, and
// one of as many bad entries as a batch may hold: both servers refuse each as one Invalid Request,
// with one warning for the body, and answer another client while the body waits to be read.
TEST(HttpServer, RefusesAHugeBatchWithOneWarningAndServesOthersMeanwhile) {
  struct Case {
    const char* label;
    std::string entry;
    size_t entries;
    std::optional<int64_t> refused_id;  // the id the refusal carries
  };
  const std::string invalid = R"({"jsonrpc":"2.0","id":7})";
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const size_t megabyte = 1024 * 1024;
  const std::vector<Case> cases = {
      {"numbers", "100", megabyte / 4, std::nullopt},
      {"invalid objects", invalid, megabyte / (invalid.size() + 1), std::nullopt},
      {"notifications", note, megabyte / (note.size() + 1), std::nullopt},
      {"pings", PING, megabyte / (PING.size() + 1), std::nullopt},
      {"invalid objects up to the limit", invalid, mcp::MAX_BATCH_ENTRIES, 7},
  };
  run([&cases]() -> rt::Awaitable<bool> {
    Served served(co_await boost::asio::this_coro::executor);
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
    RawClient streamable{served.url("/mcp-json")};
    std::optional<rt::Headers> session = co_await open_session(streamable);
    if (!session) co_return false;
    auto batch_sse = co_await mcp::SseTransport::open(config_for(served.url("/sse")));
    auto other_sse = co_await mcp::SseTransport::open(config_for(served.url("/sse")));
    RawClient other_in_sse{other_sse->endpoint()};
    for (const Case& c : cases) {
      std::string body = "[" + c.entry;
      for (size_t i = 1; i < c.entries; ++i) body += "," + c.entry;
      body += "]";
      EXPECT_TRUE(rt::parses_off_loop(body));
      for (const bool over_sse : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + (over_sse ? " over SSE" : " over streamable HTTP"));
        logs.handler().clear();
        ornil::testing::HeldWorkers workers;
        co_await workers.hold();
        RawClient batch_client{over_sse ? batch_sse->endpoint() : served.url("/mcp-json")};
        rt::Task<rt::HttpResponse> batch =
            rt::spawn(batch_client.post(body, over_sse ? rt::Headers{} : *session));
        for (int pings = 0; pings < 20 && !batch.done(); ++pings) {
          if (over_sse) {
            EXPECT_EQ((co_await other_in_sse.post(PING, {})).status, 202);
            std::optional<mcp::JsonRpcMessage> pong = co_await other_sse->receive();
            EXPECT_TRUE(pong && std::holds_alternative<mcp::JsonRpcResponse>(*pong));
          } else {
            EXPECT_EQ((co_await streamable.post(PING, *session)).status, 200);
          }
        }
        EXPECT_FALSE(batch.done());
        workers.release();
        const rt::HttpResponse reply = co_await batch.wait();
        co_await workers.ended();
        const std::vector<std::string> warnings = logs.messages(rt::logging::WARNING);
        EXPECT_EQ(warnings.size(), 1u);
        if (!warnings.empty() && c.refused_id) {  // how many were bad, in the one line
          EXPECT_NE(warnings[0].find("(and 4095 more)"), std::string::npos) << warnings[0];
        }
        EXPECT_EQ(reply.status, 400);
        if (reply.status != 400) continue;
        const rt::Value refusal = rt::parse_json(reply.body);
        EXPECT_EQ(refusal.at("error").at("code").as_int(), mcp::INVALID_REQUEST);
        EXPECT_EQ(refusal.at("id"), c.refused_id ? rt::Value(*c.refused_id) : rt::Value());
      }
    }
    co_await batch_sse->close();
    co_await other_sse->close();
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

TEST(StreamableHttpServer, ForgetsSessionsIdlePastTheTimeOut) {
  run([]() -> rt::Awaitable<bool> {
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
    auto executor = co_await boost::asio::this_coro::executor;
    rt::HttpServer http(executor);
    mcp::StreamableHttpServerOptions options;
    options.json_response = true;
    options.session_idle_timeout = 0.3;
    mcp::mount_streamable_http(http, ornil::testing::make_test_server(), options);
    RawClient raw{"http://127.0.0.1:" + std::to_string(http.start()) + "/mcp"};
    rt::Headers none;
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
      rt::HttpResponse init = co_await raw.post(INITIALIZE, none);
      ids.push_back(init.headers.get("Mcp-Session-Id").value_or(""));
    }

    // Once idle past the limit, the sessions are forgotten without a request to notice it. Bounded,
    // so that a sweep that never comes fails the test rather than holds it.
    auto forgotten = [&logs] {
      int count = 0;
      for (const auto& line : logs.messages(rt::logging::DEBUG))
        if (line.rfind("Forgot ", 0) == 0) count += std::stoi(line.substr(7));
      return count;
    };
    for (int i = 0; i < 1000 && forgotten() < 2; ++i) co_await rt::sleep(0.01);
    EXPECT_EQ(forgotten(), 2);
    for (const auto& id : ids) {
      rt::Headers session{{"Mcp-Session-Id", id}};
      EXPECT_EQ((co_await raw.post(PING, session)).status, 404);
    }
    EXPECT_EQ((co_await raw.post(INITIALIZE, none)).status, 200);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

// Forgetting the idle sessions fails, here because its debug record raises as a faulty log filter
// makes it: the error is logged, and the server goes on, rather than leave the timer's handler and
// end the loop that runs the server.
TEST(StreamableHttpServer, AFailureWhileForgettingIdleSessionsLeavesTheServerServing) {
  run([]() -> rt::Awaitable<bool> {
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
    ornil::testing::RaisingLogFilter raising(rt::logging::get_logger("mcp.streamable_http_server"),
                                             "Forgot ");
    auto executor = co_await boost::asio::this_coro::executor;
    rt::HttpServer http(executor);
    mcp::StreamableHttpServerOptions options;
    options.json_response = true;
    options.session_idle_timeout = 0.1;
    mcp::mount_streamable_http(http, ornil::testing::make_test_server(), options);
    RawClient raw{"http://127.0.0.1:" + std::to_string(http.start()) + "/mcp"};
    rt::Headers none;
    rt::HttpResponse init = co_await raw.post(INITIALIZE, none);
    const rt::Headers session{{"Mcp-Session-Id", init.headers.get("Mcp-Session-Id").value_or("")}};
    // Bounded, so that a sweep that never comes fails the test rather than holds it.
    for (int i = 0; i < 1000 && raising.raised() == 0; ++i) co_await rt::sleep(0.01);
    co_await rt::sleep(0.01);  // the handler goes on past the raise
    EXPECT_EQ(raising.raised(), 1);
    EXPECT_EQ(logs.messages(rt::logging::WARNING),
              std::vector<std::string>{
                  "Could not forget the idle streamable HTTP sessions: the log filter failed"});
    EXPECT_EQ((co_await raw.post(PING, session)).status, 404);  // forgotten all the same
    EXPECT_EQ((co_await raw.post(INITIALIZE, none)).status, 200);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

// Sessions opened and left must not lock new clients out: a full table closes the session idle
// longest; only one whose sessions all have a request or stream open refuses.
TEST(StreamableHttpServer, AFullTableMakesRoomByClosingTheSessionIdleLongest) {
  run([]() -> rt::Awaitable<bool> {
    auto executor = co_await boost::asio::this_coro::executor;
    rt::HttpServer http(executor);
    mcp::StreamableHttpServerOptions options;
    options.json_response = true;
    options.max_sessions = 2;
    mcp::mount_streamable_http(http, ornil::testing::make_test_server(), options);
    const std::string url = "http://127.0.0.1:" + std::to_string(http.start()) + "/mcp";
    RawClient raw{url};
    rt::Headers none;
    auto open = [&]() -> rt::Awaitable<rt::Headers> {
      rt::HttpResponse init = co_await raw.post(INITIALIZE, none);
      EXPECT_EQ(init.status, 200);
      co_return rt::Headers{{"Mcp-Session-Id", init.headers.get("Mcp-Session-Id").value_or("")}};
    };
    rt::Headers first = co_await open();
    rt::Headers second = co_await open();
    EXPECT_EQ((co_await raw.post(PING, first)).status, 200);  // the second is now idle longest
    rt::Headers third = co_await open();
    EXPECT_EQ((co_await raw.post(PING, second)).status, 404);
    EXPECT_EQ((co_await raw.post(PING, first)).status, 200);

    // With a stream open on each, both are busy: a new session is refused.
    rt::HttpClient streaming{rt::HttpClientOptions{}};
    std::vector<rt::HttpResponseStream> streams;
    for (const rt::Headers& session : {first, third}) {
      rt::Headers listen = session;
      listen.set("Accept", "text/event-stream");
      streams.push_back(co_await streaming.stream(rt::HttpRequest("GET", url, listen, std::string())));
      EXPECT_EQ(streams.back().status(), 200);
    }
    rt::HttpResponse refused = co_await raw.post(INITIALIZE, none);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(error_code_of(refused), mcp::INTERNAL_ERROR);
    EXPECT_EQ((co_await raw.send("DELETE", first)).status, 200);  // ends its stream
    co_await open();
    EXPECT_EQ((co_await raw.post(PING, third)).status, 200);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

TEST(StreamableHttpServer, AnIdleTimeOutPastTheClocksRangeNeverExpiresAndNaNIsRefused) {
  run([]() -> rt::Awaitable<bool> {
    auto executor = co_await boost::asio::this_coro::executor;
    rt::HttpServer http(executor);
    mcp::StreamableHttpServerOptions refused;
    refused.session_idle_timeout = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(mcp::mount_streamable_http(http, ornil::testing::make_test_server(), refused),
                 rt::ValueError);
    mcp::StreamableHttpServerOptions options;
    options.json_response = true;
    options.session_idle_timeout = 1e300;
    mcp::mount_streamable_http(http, ornil::testing::make_test_server(), options);
    RawClient raw{"http://127.0.0.1:" + std::to_string(http.start()) + "/mcp"};
    rt::Headers none;
    rt::HttpResponse init = co_await raw.post(INITIALIZE, none);
    EXPECT_EQ(init.status, 200);
    rt::Headers session{{"Mcp-Session-Id", init.headers.get("Mcp-Session-Id").value_or("")}};
    co_await rt::sleep(0.05);  // idle, with its expiry armed at the end of the clock's range
    EXPECT_EQ((co_await raw.post(PING, session)).status, 200);
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

TEST(StreamableHttpServer, KeepsOneGetStreamPerSessionUntilTheSessionEnds) {
  run([]() -> rt::Awaitable<bool> {
    Served served(co_await boost::asio::this_coro::executor);
    RawClient raw{served.url("/mcp")};
    rt::Headers none;
    rt::HttpResponse init = co_await raw.post(INITIALIZE, none);
    // This path answers with an event stream, even for initialize.
    EXPECT_EQ(init.headers.get("Content-Type"), "text/event-stream");
    EXPECT_NE(init.body.find("event: message"), std::string::npos);
    const std::string id = init.headers.get("Mcp-Session-Id").value_or("");
    rt::Headers listen{{"Mcp-Session-Id", id}, {"Accept", "text/event-stream"}};

    rt::HttpClient streaming{rt::HttpClientOptions{}};
    rt::HttpRequest get("GET", served.url("/mcp"), listen, std::string());
    rt::HttpResponseStream stream = co_await streaming.stream(std::move(get));
    EXPECT_EQ(stream.status(), 200);
    EXPECT_EQ((co_await raw.send("GET", listen)).status, 409);
    rt::Headers session{{"Mcp-Session-Id", id}};
    EXPECT_EQ((co_await raw.send("DELETE", session)).status, 200);
    // The stream ends with the session.
    std::string rest;
    while (std::optional<std::string> chunk = co_await stream.next_chunk()) rest += *chunk;
    EXPECT_EQ(rest.rfind(":", 0), 0u);  // only the opening comment came
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

TEST(SseServer, RefusesPostsOutsideASession) {
  run([]() -> rt::Awaitable<bool> {
    Served served(co_await boost::asio::this_coro::executor);
    RawClient no_id{served.url("/messages/")};
    rt::Headers none;
    EXPECT_EQ((co_await no_id.post(PING, none)).status, 400);
    RawClient unknown{served.url("/messages/?session_id=ffff")};
    EXPECT_EQ((co_await unknown.post(PING, none)).status, 404);

    // Inside a session, a bad body is refused and the session goes on.
    auto sse = co_await mcp::SseTransport::open(config_for(served.url("/sse")));
    RawClient in_session{sse->endpoint()};
    rt::HttpResponse garbage = co_await in_session.post("][", none);
    EXPECT_EQ(garbage.status, 400);
    EXPECT_EQ(error_code_of(garbage), mcp::PARSE_ERROR);
    EXPECT_EQ((co_await in_session.post(PING, none)).status, 202);
    std::optional<mcp::JsonRpcMessage> pong = co_await sse->receive();
    EXPECT_TRUE(pong && std::holds_alternative<mcp::JsonRpcResponse>(*pong));
    co_await sse->close();
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

// Handling a message of a session fails, here because a debug record raises as a faulty log filter
// makes it: the session ends with its stream, so its client learns it at once rather than wait out
// its calls on a stream that nothing serves any more.
TEST(SseServer, ASessionWhoseServingFailsEndsItsStream) {
  run([]() -> rt::Awaitable<bool> {
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
    ornil::testing::RaisingLogFilter raising(rt::logging::get_logger("mcp.server"), "Ignoring notification");
    Served served(co_await boost::asio::this_coro::executor);
    auto sse = co_await mcp::SseTransport::open(config_for(served.url("/sse")));
    co_await sse->send(mcp::JsonRpcNotification("notifications/unknown", std::nullopt));
    // Bounded, so that a regression fails here rather than hangs.
    rt::Awaitable<std::optional<mcp::JsonRpcMessage>> next = sse->receive();
    const std::exception_ptr failure =
        co_await ornil::testing::failure_of(rt::wait_for(std::move(next), 10.0));
    EXPECT_EQ(rt::error_type_name(failure), "ConnectionError") << rt::error_text(failure);
    EXPECT_EQ(rt::error_text(failure), "The server's event stream ended");
    EXPECT_EQ(raising.raised(), 1);
    const std::vector<std::string> warnings = logs.messages(rt::logging::WARNING);
    EXPECT_EQ(warnings, std::vector<std::string>{"An SSE session failed: the log filter failed"});
    co_await sse->close();
    co_await served.http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

// A client that never reads its stream while it posts pings with large ids: the answers pile up
// until the session's bound, then the session is closed, its stream cut and its id unknown.
TEST(SseServer, ClosesASessionWhoseClientDoesNotReadItsStream) {
  run([]() -> rt::Awaitable<bool> {
    auto executor = co_await boost::asio::this_coro::executor;
    rt::HttpServer http(executor);
    mcp::SseServerOptions options;
    options.max_queued_bytes = 1024 * 1024;
    options.max_sessions = 1;
    mcp::mount_sse(http, ornil::testing::make_test_server(), options);
    const std::string base = "http://127.0.0.1:" + std::to_string(http.start());
    rt::HttpClient streaming{rt::HttpClientOptions{}};
    rt::Headers listen{{"Accept", "text/event-stream"}};
    rt::HttpResponseStream stream =
        co_await streaming.stream(rt::HttpRequest("GET", base + "/sse", listen, std::string()));
    std::string head;
    while (head.find("\n\n") == std::string::npos)
      if (std::optional<std::string> chunk = co_await stream.next_chunk()) head += *chunk;
    const size_t at = head.find("/messages/");
    RawClient session{base + head.substr(at, head.find('\n', at) - at)};
    // Its stream is open, so the one session allowed is busy.
    RawClient other{base + "/sse"};
    EXPECT_EQ((co_await other.send("GET", listen)).status, 503);

    const std::string large_id(256 * 1024, 'i');
    int accepted = 0;
    int status = 202;
    for (int i = 0; i < 200 && status == 202; ++i) {
      status = (co_await session.post(
                    R"({"jsonrpc":"2.0","id":")" + large_id + std::to_string(i) + R"(","method":"ping"})",
                    rt::Headers{}))
                   .status;
      if (status == 202) ++accepted;
    }
    EXPECT_EQ(status, 404) << accepted << " pings accepted";
    EXPECT_EQ((co_await session.post(PING, rt::Headers{})).status, 404);
    // Its stream is cut without the client reading, which frees its place.
    int new_stream = 503;
    for (int tries = 0; tries < 100 && new_stream == 503; ++tries) {
      if (tries > 0) co_await rt::sleep(0.01);
      new_stream =
          (co_await streaming.stream(rt::HttpRequest("GET", base + "/sse", listen, std::string()))).status();
    }
    EXPECT_EQ(new_stream, 200);
    try {
      while (co_await stream.next_chunk()) {
      }
    } catch (const rt::ConnectionError&) {
    }
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
}

}  // namespace

namespace {

// Two clients that never read their streams while they post pings with large ids, each within the
// bound of a session (none here) but not, together, within the bound of all sessions: the session
// holding the most is closed, and the other goes on: its next post is taken, and read at last its
// stream gives that answer.
TEST(SseServer, ClosesTheSessionHoldingTheMostWhenAllTogetherHoldTooMuch) {
  ornil::testing::LogCapture logs(rt::logging::get_logger("mcp.sse_server"));
  run([]() -> rt::Awaitable<bool> {
    auto executor = co_await boost::asio::this_coro::executor;
    rt::HttpServer http(executor);
    mcp::SseServerOptions options;
    options.max_queued_bytes = 0;
    options.max_total_queued_bytes = 4 * 1024 * 1024;
    mcp::mount_sse(http, ornil::testing::make_test_server(), options);
    const std::string base = "http://127.0.0.1:" + std::to_string(http.start());
    struct Session {
      rt::HttpClient streaming{rt::HttpClientOptions{}};
      std::optional<rt::HttpResponseStream> stream;
      std::optional<RawClient> messages;
      std::string seen;  // of its stream
      int status = 202;
    };
    std::vector<Session> sessions(2);
    rt::Headers listen{{"Accept", "text/event-stream"}};
    for (Session& session : sessions) {
      rt::HttpRequest opening("GET", base + "/sse", listen, std::string());
      session.stream.emplace(co_await session.streaming.stream(std::move(opening)));
      while (session.seen.find("\n\n") == std::string::npos)
        if (std::optional<std::string> chunk = co_await session.stream->next_chunk()) session.seen += *chunk;
      const size_t at = session.seen.find("/messages/");
      session.messages.emplace(RawClient{base + session.seen.substr(at, session.seen.find('\n', at) - at)});
    }

    // 50 MB in all, far more than the socket buffers hold.
    const std::string large_id(256 * 1024, 'i');
    for (int i = 0; i < 100 && sessions[0].status == 202 && sessions[1].status == 202; ++i)
      for (Session& session : sessions)
        session.status = (co_await session.messages->post(
                              R"({"jsonrpc":"2.0","id":")" + large_id + std::to_string(i) + R"(","method":"ping"})",
                              rt::Headers{}))
                             .status;
    const bool first_closed = sessions[0].status == 404;
    EXPECT_NE(first_closed, sessions[1].status == 404) << sessions[0].status << " " << sessions[1].status;
    Session& closed = sessions[first_closed ? 0 : 1];
    Session& going_on = sessions[first_closed ? 1 : 0];
    EXPECT_EQ((co_await closed.messages->post(PING, rt::Headers{})).status, 404);
    EXPECT_EQ((co_await going_on.messages->post(R"({"jsonrpc":"2.0","id":"last","method":"ping"})", rt::Headers{}))
                  .status,
              202);
    while (going_on.seen.find(R"("id":"last")") == std::string::npos) {
      std::optional<std::string> chunk = co_await going_on.stream->next_chunk();
      EXPECT_TRUE(chunk.has_value());
      if (!chunk) co_return false;
      going_on.seen += *chunk;
      if (going_on.seen.size() > 1024 * 1024) going_on.seen.erase(0, going_on.seen.size() - 1024);
    }
    co_await http.stop(std::chrono::milliseconds(100));
    co_return true;
  });
  const std::vector<std::string> warnings = logs.messages(rt::logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Closed an SSE session: the server's sessions held more than 4194304 bytes of messages in all "
            "(max_total_queued_bytes), and this one the most");
}

// A program serving MCP with run_server sets its HTTP server's bounds where it runs it
// (ServerRunOptions::http): past a small max_body_size a body is refused with 413 and one within it
// answered; without the option the same large body is answered.
TEST(ServerRun, TheHttpServersBoundsAreSetWhereTheProgramRunsIt) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string large = ping + std::string(2048, ' ');
  const struct {
    std::vector<std::string> args;
    bool bounded;
  } cases[] = {{{"streamable-http", "--json", "--max-body-size", "1024"}, true},
               {{"streamable-http", "--json"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bounded ? "max_body_size 1024" : "the default");
    ornil::testing::ChildProcess server(MCP_TEST_SERVER, c.args);
    const std::string port = server.read_line_within(std::chrono::seconds(30));
    ASSERT_FALSE(port.empty()) << "the server named no port";
    run([&]() -> rt::Awaitable<bool> {
      RawClient raw{"http://127.0.0.1:" + port + "/mcp"};
      EXPECT_NE((co_await raw.post(ping, {})).status, 413);
      EXPECT_EQ((co_await raw.post(large, {})).status == 413, c.bounded);
      co_return true;
    });
  }
}

}  // namespace
