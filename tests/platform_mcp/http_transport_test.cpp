// The HTTP transports against small scripted servers on loopback, for what a well-behaved peer never
// does: an endpoint on another origin, no endpoint at all, a page for an event stream, a session that
// expires.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/server/sse_server.hpp"
#include "platform/mcp/server/streamable_http_server.hpp"
#include "platform/mcp/transports/sse_transport.hpp"
#include "platform/mcp/transports/streamable_http_transport.hpp"
#include "runtime/async/channel.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/client.hpp"
#include "runtime/http/server.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_mcp/mcp_test_support.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/no_descriptors.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
namespace asio = boost::asio;
using ornil::testing::run;

// An event stream that sends `events` and then stays open, silent, for a while.
rt::HttpStreamHandler event_stream(std::string events) {
  return [events](const rt::HttpServerRequest&, rt::ResponseWriter& writer) -> asio::awaitable<void> {
    rt::Headers headers;
    headers.set("Content-Type", "text/event-stream");
    co_await writer.start(200, headers);
    co_await writer.write(events);
    asio::steady_timer idle(co_await asio::this_coro::executor, std::chrono::seconds(5));
    co_await idle.async_wait(asio::use_awaitable);
  };
}

// Closes a test's session, then its transport, then the server.
rt::Awaitable<void> close_all(mcp::ClientSession& session, mcp::ClientTransport& transport,
                              rt::HttpServer& server) {
  co_await session.close();
  co_await transport.close();
  co_await server.stop(std::chrono::milliseconds(0));
}

rt::Awaitable<std::string> sse_open_error(std::string url, double timeout) {
  mcp::HttpServerConfig config;
  config.url = std::move(url);
  config.timeout = timeout;
  try {
    (void)co_await mcp::SseTransport::open(config);
  } catch (const rt::ConnectionError& e) {
    co_return std::string(e.what());
  }
  co_return std::string("no error");
}

TEST(SseTransport, RefusesAnEndpointOfAnotherOriginAStreamWithoutOneAndAPage) {
  run([]() -> rt::Awaitable<bool> {
    // Options passed explicitly: GCC 12 frees a defaulted argument's temporary twice in a coroutine.
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    server.route_stream("GET", "/elsewhere",
                        event_stream("event: endpoint\ndata: http://127.0.0.2:9/steal\n\n"));
    server.route_stream("GET", "/other-port",
                        event_stream("event: endpoint\ndata: //127.0.0.1:9/messages\n\n"));
    server.route_stream("GET", "/silent", event_stream(": nothing to say\n\n"));
    server.route("GET", "/page", [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
      co_return rt::HttpResponse(200, "", rt::Headers{{"Content-Type", "text/html; charset=utf-8"}},
                                 "<html>event: endpoint</html>");
    });
    // A type of any length is quoted by an excerpt.
    const std::string long_type = "text/html; name=" + std::string(32 * 1024, 't');
    server.route("GET", "/long-type",
                 [long_type](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
                   rt::Headers headers;
                   headers.set("Content-Type", long_type);
                   co_return rt::HttpResponse(200, "", std::move(headers), "<html></html>");
                 });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.start());
    EXPECT_EQ(co_await sse_open_error(base + "/elsewhere", 5.0),
              "The server's endpoint has another origin than its event stream");
    EXPECT_EQ(co_await sse_open_error(base + "/other-port", 5.0),
              "The server's endpoint has another origin than its event stream");
    // The time-out bounds connecting and the stream's head too, which come at once: ample for them.
    EXPECT_EQ(co_await sse_open_error(base + "/silent", 2.0),
              "The MCP server named no endpoint within 2 seconds");
    EXPECT_NE((co_await sse_open_error(base + "/missing", 5.0)).find("HTTP 404"), std::string::npos);
    EXPECT_EQ(co_await sse_open_error(base + "/page", 5.0),
              "The MCP server answered with 'text/html; charset=utf-8', not an event stream");
    EXPECT_EQ(co_await sse_open_error(base + "/long-type", 5.0),
              "The MCP server answered with '" + rt::utf8::excerpt(long_type) + "', not an event stream");
    co_await server.stop(std::chrono::milliseconds(0));
    co_return true;
  });
}

TEST(SseTransport, TheEventStreamEndingEndsTheConnection) {
  run([]() -> rt::Awaitable<bool> {
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    auto ending = [](const rt::HttpServerRequest&, rt::ResponseWriter& writer) -> asio::awaitable<void> {
      rt::Headers headers;
      headers.set("Content-Type", "text/event-stream");
      co_await writer.start(200, headers);
      co_await writer.write("event: endpoint\ndata: /messages\n\n");
    };
    server.route_stream("GET", "/brief", ending);
    mcp::HttpServerConfig config;
    config.url = "http://127.0.0.1:" + std::to_string(server.start()) + "/brief";
    auto transport = co_await mcp::SseTransport::open(config);
    co_await transport->wait_ended();
    EXPECT_TRUE(transport->ended());
    EXPECT_THROW((void)co_await transport->receive(), rt::ConnectionError);
    co_await transport->close();
    co_await server.stop(std::chrono::milliseconds(0));
    co_return true;
  });
}

// A streamable-HTTP server that starts session "s1" on initialize and then forgets it.
struct ForgetfulServer {
  std::vector<std::optional<std::string>> protocol_versions;  // the header on each POST

  rt::HttpHandler handler() {
    return [this](const rt::HttpServerRequest& request) -> asio::awaitable<rt::HttpResponse> {
      protocol_versions.push_back(request.headers.get("MCP-Protocol-Version"));
      rt::Headers headers;
      if (!request.headers.get("Mcp-Session-Id")) {
        headers.set("Content-Type", "application/json");
        headers.set("Mcp-Session-Id", "s1");
        co_return rt::HttpResponse(200, "", headers,
                                   R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26",)"
                                   R"("capabilities":{},"serverInfo":{"name":"f","version":"1"}}})");
      }
      if (request.body.find("\"id\"") == std::string::npos) co_return rt::HttpResponse(202, "", headers, "");
      co_return rt::HttpResponse(404, "", headers, "");
    };
  }
};

TEST(StreamableHttpTransport, A404InTheSessionEndsTheConnection) {
  run([]() -> rt::Awaitable<bool> {
    auto script = std::make_shared<ForgetfulServer>();
    // Options passed explicitly: GCC 12 frees a defaulted argument's temporary twice in a coroutine.
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    server.route("POST", "/mcp", script->handler());
    mcp::HttpServerConfig config;
    config.url = "http://127.0.0.1:" + std::to_string(server.start()) + "/mcp";
    auto transport = co_await mcp::StreamableHttpTransport::open(config);
    mcp::ClientSession session(transport, {.request_timeout = 10.0});
    mcp::InitializeResult init = co_await session.initialize();
    EXPECT_EQ(init.protocol_version, "2025-03-26");
    EXPECT_EQ(transport->session_id(), "s1");
    EXPECT_FALSE(transport->ended());
    std::string error;
    try {
      (void)co_await session.list_tools();
    } catch (const rt::ConnectionError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "The MCP session has expired (HTTP 404)");
    EXPECT_TRUE(transport->ended());
    co_await session.wait_closed();
    // initialize went without the version; the initialized notification and later requests carry it.
    EXPECT_EQ(script->protocol_versions.size(), 3u);
    EXPECT_EQ(script->protocol_versions.at(0), std::nullopt);
    EXPECT_EQ(script->protocol_versions.at(1), "2025-03-26");
    EXPECT_EQ(script->protocol_versions.at(2), "2025-03-26");
    co_await transport->close();
    co_await server.stop(std::chrono::milliseconds(0));
    co_return true;
  });
}

// A reply the server sent that the client refuses says so, a redirect where it pointed; only a
// server the client could not reach reads as one. Over both transports: the streamable one's POST, the SSE one's GET that opens it.
TEST(HttpTransports, AReplyTheClientRefusesIsTheServersNotAServerUnreached) {
  run([]() -> rt::Awaitable<bool> {
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    const auto bad_session = [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
      co_return rt::HttpResponse(200, "", rt::Headers{{"Mcp-Session-Id", "ab\x01xy"}}, "");
    };
    server.route("POST", "/mcp", bad_session);
    server.route("GET", "/sse", bad_session);
    // A redirect is refused too, as the transports follow none, and says where it pointed.
    const auto moved = [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
      co_return rt::HttpResponse(307, "", rt::Headers{{"Location", "https://elsewhere.example/mcp"}}, "");
    };
    server.route("POST", "/moved", moved);
    server.route("GET", "/moved", moved);
    const std::string pointed =
        " (it points to 'https://elsewhere.example/mcp', and redirects are not followed)";
    const std::string base = "http://127.0.0.1:" + std::to_string(server.start());
    const std::string unreached = ornil::testing::closed_port_url();
    const std::string unreached_opening = "Could not reach the MCP server: connecting to " +
                                          unreached.substr(std::string("http://").size()) + " failed: ";
    const std::string refused =
        " failed: the server sent the header 'Mcp-Session-Id' with a control character in its value";
    struct Case {
      bool sse;
      std::string url;
      std::string opening;  // of the error's text
    };
    for (const Case& c : std::vector<Case>{
             {false, base + "/mcp",
              "The MCP server's reply could not be read: POST " + base + "/mcp" + refused},
             {true, base + "/sse",
              "The MCP server's reply could not be read: GET " + base + "/sse" + refused},
             {false, base + "/moved", "The MCP server refused the message: HTTP 307" + pointed},
             {true, base + "/moved", "The MCP server refused the event stream: HTTP 307" + pointed},
             {false, unreached + "/mcp", unreached_opening},
             {true, unreached + "/sse", unreached_opening},
         }) {
      mcp::HttpServerConfig config;
      config.url = c.url;
      std::string error;
      if (c.sse) {
        error = co_await sse_open_error(c.url, 5.0);
      } else {
        auto transport = co_await mcp::StreamableHttpTransport::open(config);
        try {
          co_await transport->send(mcp::JsonRpcRequest(1, "initialize", rt::Map{}));
        } catch (const rt::ConnectionError& e) {
          error = e.what();
        }
        co_await transport->close();
      }
      EXPECT_EQ(error.substr(0, c.opening.size()), c.opening) << error;
    }
    co_await server.stop(std::chrono::milliseconds(0));
    co_return true;
  });
}

// A streamable-HTTP server that answers initialize and "echo" as it should, and each other tool call
// its own wrong way: 202 with no body, a JSON body for another id, a body that is not JSON, an event
// stream that ends without the response, or nothing until released. It notes the cancellations,
// and can hold every notification until released.
struct WrongAnswers {
  bool hold_notifications = false;  // answers none until released
  rt::Event release;
  rt::Event cancelled;
  rt::Value cancelled_params;

  rt::HttpStreamHandler handler() {
    return [this](const rt::HttpServerRequest& request, rt::ResponseWriter& writer) -> asio::awaitable<void> {
      const rt::Value message = rt::parse_json(request.body);
      const rt::Value* method = message.as_map().find("method");
      const rt::Value* id = message.as_map().find("id");
      rt::Headers none;
      rt::Headers json;
      json.set("Content-Type", "application/json");
      rt::Headers events;
      events.set("Content-Type", "text/event-stream");
      const std::string tool =
          method->as_text() == "tools/call" ? message.at("params").at("name").as_text() : "";
      if (!id) {
        if (hold_notifications) co_await release.wait();
        if (method->as_text() == "notifications/cancelled") {
          cancelled_params = message.at("params");
          cancelled.set();
        }
        co_await writer.reply(202, none, "");
      } else if (tool == "accepted") {
        co_await writer.reply(202, none, "");
      } else if (tool == "other id") {
        co_await writer.reply(200, json, R"({"jsonrpc":"2.0","id":12345,"result":{"content":[]}})");
      } else if (tool == "not json") {
        co_await writer.reply(200, json, "<html>busy</html>");
      } else if (tool == "stream ends") {
        co_await writer.start(200, events);
        co_await writer.finish(
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\","
            "\"params\":{\"level\":\"info\",\"data\":\"working\"}}\n\n");
      } else {
        if (tool == "silent") co_await release.wait();
        const std::string result =
            method->as_text() == "initialize"
                ? R"({"protocolVersion":"2025-06-18","capabilities":{},"serverInfo":{"name":"w","version":"1"}})"
                : R"({"content":[{"type":"text","text":"done"}]})";
        co_await writer.reply(
            200, json, R"({"jsonrpc":"2.0","id":)" + rt::dump_json(*id) + R"(,"result":)" + result + "}");
      }
    };
  }
};

// A request whose answer cannot bring its response fails at once, naming the method (the bound is
// too long to be what ends it); a server that does not answer at all is bounded by the time-out,
// which covers the POST itself, and is told of the cancellation. The session goes on meanwhile.
TEST(StreamableHttpTransport, ARequestWhoseAnswerCannotComeFailsAndTheSessionGoesOn) {
  run([]() -> rt::Awaitable<bool> {
    auto script = std::make_shared<WrongAnswers>();
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    server.route_stream("POST", "/mcp", script->handler());
    mcp::HttpServerConfig config;
    config.url = "http://127.0.0.1:" + std::to_string(server.start()) + "/mcp";
    auto transport = co_await mcp::StreamableHttpTransport::open(config);
    mcp::ClientSession session(transport, {.request_timeout = 30.0});
    (void)co_await session.initialize();
    struct Case {
      std::string tool;
      std::string error;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"accepted",
         "The response to tools/call was lost: the server accepted the request without answering it "
         "(HTTP 202)"});
    cases.push_back({"other id", "The response to tools/call was lost: the JSON body held none"});
    cases.push_back({"not json", "The response to tools/call was lost: Not JSON: "});
    cases.push_back({"stream ends", "The response to tools/call was lost: the event stream ended before it"});
    for (const Case& c : cases) {
      const std::exception_ptr failure = co_await ornil::testing::failure_of(session.call_tool(c.tool));
      EXPECT_EQ(rt::error_type_name(failure), "ConnectionError") << c.tool;
      EXPECT_EQ(rt::error_text(failure).rfind(c.error, 0), 0u) << c.tool << ": " << rt::error_text(failure);
    }
    const std::exception_ptr silent =
        co_await ornil::testing::failure_of(session.call_tool("silent", std::nullopt, 0.2));
    EXPECT_EQ(rt::error_text(silent),
              "Timed out while waiting for response to tools/call. Waited 0.2 seconds.");
    rt::Awaitable<void> told = script->cancelled.wait();
    co_await rt::wait_for(std::move(told), 10.0);  // bounded so that a regression fails here
    EXPECT_EQ(script->cancelled_params.at("reason").as_text(), "Request timed out");
    EXPECT_EQ(ornil::testing::text_of(co_await session.call_tool("echo")), "done");
    script->release.set();
    co_await close_all(session, *transport, server);
    co_return true;
  });
}

// The handshake ends with a notification, whose POST a server may never answer: the session's
// time-out bounds it as it bounds the request before it. That time-out is ample for the initialize
// answer, which comes at once: only the notification can run out of it.
TEST(StreamableHttpTransport, AHandshakeWhoseLastPostIsNeverAnsweredTimesOut) {
  run([]() -> rt::Awaitable<bool> {
    auto script = std::make_shared<WrongAnswers>();
    script->hold_notifications = true;
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    server.route_stream("POST", "/mcp", script->handler());
    mcp::HttpServerConfig config;
    config.url = "http://127.0.0.1:" + std::to_string(server.start()) + "/mcp";
    auto transport = co_await mcp::StreamableHttpTransport::open(config);
    mcp::ClientSession session(transport, {.request_timeout = 2.0});
    const std::exception_ptr failure = co_await ornil::testing::failure_of(session.initialize());
    EXPECT_EQ(rt::error_type_name(failure), "TimeoutError");
    EXPECT_EQ(rt::error_text(failure),
              "Timed out while sending notifications/initialized. Waited 2 seconds.");
    script->release.set();
    co_await close_all(session, *transport, server);
    co_return true;
  });
}

// An SSE server whose stream answers every POSTed request with a message that is not valid but names
// the request: the request fails at once, and the connection goes on.
TEST(SseTransport, AnAnswerThatIsNotAMessageFailsItsRequestAtOnce) {
  run([]() -> rt::Awaitable<bool> {
    auto posted = std::make_shared<rt::Channel<std::string>>();  // the ids of the requests POSTed
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    server.route_stream(
        "GET", "/sse",
        [posted](const rt::HttpServerRequest&, rt::ResponseWriter& writer) -> asio::awaitable<void> {
          rt::Headers headers;
          headers.set("Content-Type", "text/event-stream");
          co_await writer.start(200, headers);
          co_await writer.write("event: endpoint\ndata: /messages\n\n");
          while (std::optional<std::string> id = co_await posted->receive())
            co_await writer.write("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + *id +
                                  ",\"result\":\"not an object\"}\n\n");
        });
    server.route("POST", "/messages",
                 [posted](const rt::HttpServerRequest& request) -> asio::awaitable<rt::HttpResponse> {
                   const rt::Value message = rt::parse_json(request.body);
                   if (const rt::Value* id = message.as_map().find("id")) posted->push(rt::dump_json(*id));
                   co_return rt::HttpResponse(202, "", rt::Headers(), "");
                 });
    mcp::HttpServerConfig config;
    config.url = "http://127.0.0.1:" + std::to_string(server.start()) + "/sse";
    auto transport = co_await mcp::SseTransport::open(config);
    mcp::ClientSession session(transport, {.request_timeout = 30.0});
    for (int round = 0; round < 2; ++round) {
      const std::exception_ptr failure = co_await ornil::testing::failure_of(session.list_tools());
      EXPECT_EQ(rt::error_type_name(failure), "ConnectionError");
      EXPECT_EQ(
          rt::error_text(failure).rfind("The response to tools/list was lost: Invalid JSON-RPC message", 0),
          0u)
          << rt::error_text(failure);
    }
    EXPECT_FALSE(session.closed());
    posted->close();
    co_await close_all(session, *transport, server);
    co_return true;
  });
}

// A server whose event stream never ends: notifications, as fast as the connection takes them,
// until `cap` bytes. `written` counts what its writes have handed to the connection.
struct EndlessStream {
  static constexpr size_t cap = 64u << 20;
  size_t written = 0;

  rt::HttpStreamHandler handler(std::string first) {
    return [this, first](const rt::HttpServerRequest&, rt::ResponseWriter& writer) -> asio::awaitable<void> {
      rt::Headers headers;
      headers.set("Content-Type", "text/event-stream");
      co_await writer.start(200, headers);
      if (!first.empty()) co_await writer.write(first);
      const std::string event =
          "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":"
          "{\"level\":\"info\",\"data\":\"" +
          std::string(1000, 'x') + "\"}}\n\n";
      while (written < cap) {
        co_await writer.write(event);
        written += event.size();
      }
    };
  }

  // Returns once nothing has been written for 200 ms (the connection pushes back) or the cap is
  // reached.
  rt::Awaitable<void> stalled() const {
    size_t seen = 0;
    do {
      seen = written;
      co_await rt::sleep(0.2);
    } while (written != seen && written < cap);
  }
};

// Messages that nobody receives (no session reads the transport) wait in a bounded queue: the
// transport stops reading the server's stream, whose connection then holds the server back, over
// SSE (the session's stream) and streamable HTTP (a request's answer). What is written by then is
// what the socket buffers of loopback hold besides, a few MB, never the whole flood.
TEST(HttpTransports, StopReadingAnEndlessStreamWhileItsMessagesWaitUnreceived) {
  run([]() -> rt::Awaitable<bool> {
    auto sse = std::make_shared<EndlessStream>();
    auto streamable = std::make_shared<EndlessStream>();
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    server.route_stream("GET", "/sse", sse->handler("event: endpoint\ndata: /messages\n\n"));
    server.route_stream("POST", "/mcp", streamable->handler(""));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.start());
    constexpr size_t bound = 32u << 20;

    mcp::HttpServerConfig sse_config;
    sse_config.url = base + "/sse";
    auto over_sse = co_await mcp::SseTransport::open(sse_config);
    co_await sse->stalled();
    EXPECT_LT(sse->written, bound) << "SSE";
    EXPECT_TRUE(std::holds_alternative<mcp::JsonRpcNotification>(*co_await over_sse->receive()));

    mcp::HttpServerConfig streamable_config;
    streamable_config.url = base + "/mcp";
    auto over_http = co_await mcp::StreamableHttpTransport::open(streamable_config);
    co_await over_http->send(mcp::JsonRpcRequest(mcp::RequestId(int64_t{1}), "tools/list", std::nullopt));
    co_await streamable->stalled();
    EXPECT_LT(streamable->written, bound) << "streamable HTTP";
    EXPECT_TRUE(std::holds_alternative<mcp::JsonRpcNotification>(*co_await over_http->receive()));

    co_await over_sse->close();
    co_await over_http->close();
    co_await server.stop(std::chrono::milliseconds(0));
    co_return true;
  });
}

// A streamable-HTTP server whose tools/call is answered by an event stream that never ends:
// notifications as fast as the connection takes them, after the call's response for "answered",
// none for "endless"; "echo" is answered at once. It counts the streams it began and those whose
// client went away.
struct NeverEndingAnswers {
  int began = 0;
  int left = 0;
  rt::Event stream_began;
  rt::Event client_left;

  rt::HttpStreamHandler handler() {
    return [this](const rt::HttpServerRequest& request, rt::ResponseWriter& writer) -> asio::awaitable<void> {
      const rt::Value message = rt::parse_json(request.body);
      const rt::Value* id = message.as_map().find("id");
      const std::string method = message.at("method").as_text();
      rt::Headers json;
      json.set("Content-Type", "application/json");
      const std::string tool = method == "tools/call" ? message.at("params").at("name").as_text() : "";
      if (!id) {
        co_await writer.reply(202, rt::Headers(), "");
        co_return;
      }
      const std::string response =
          R"({"jsonrpc":"2.0","id":)" + rt::dump_json(*id) + R"(,"result":)" +
          (method == "initialize"
               ? R"({"protocolVersion":"2025-06-18","capabilities":{},"serverInfo":{"name":"n","version":"1"}})"
               : R"({"content":[{"type":"text","text":"done"}]})") +
          "}";
      if (tool != "answered" && tool != "endless") {
        co_await writer.reply(200, json, response);
        co_return;
      }
      rt::Headers events;
      events.set("Content-Type", "text/event-stream");
      co_await writer.start(200, events);
      ++began;
      stream_began.set();
      const std::string progress =
          "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":"
          "{\"progressToken\":1,\"progress\":1,\"message\":\"" +
          std::string(1000, 'p') + "\"}}\n\n";
      try {
        if (tool == "answered") co_await writer.write("event: message\ndata: " + response + "\n\n");
        for (;;) co_await writer.write(progress);
      } catch (const rt::ConnectionError&) {
        ++left;
        client_left.set();
      }
    };
  }

  // Returns once every stream begun has lost its client; a regression fails here, not by hanging.
  rt::Awaitable<void> all_left() {
    while (left < began) {
      client_left.clear();
      rt::Awaitable<void> next = client_left.wait();
      co_await rt::wait_for(std::move(next), 10.0);
    }
  }
};

// A call that ends stops reading its answer's event stream at once, whatever ended it: its response
// (the stream going on after it), the caller's cancellation or its time-out, the only thing that can
// end an endless call; the server sees the client go, and the session goes on.
TEST(StreamableHttpTransport, ACallThatEndsStopsReadingItsEventStream) {
  enum class End { answered, cancelled, timed_out };
  for (const End end : {End::answered, End::cancelled, End::timed_out}) {
    run([end]() -> rt::Awaitable<bool> {
      auto script = std::make_shared<NeverEndingAnswers>();
      rt::HttpServerOptions options;
      rt::HttpServer server(co_await asio::this_coro::executor, options);
      server.route_stream("POST", "/mcp", script->handler());
      mcp::HttpServerConfig config;
      config.url = "http://127.0.0.1:" + std::to_string(server.start()) + "/mcp";
      auto transport = co_await mcp::StreamableHttpTransport::open(config);
      mcp::ClientSession session(transport, {.request_timeout = 30.0});
      (void)co_await session.initialize();
      if (end == End::answered) {
        EXPECT_EQ(ornil::testing::text_of(co_await session.call_tool("answered")), "done");
      } else if (end == End::cancelled) {
        rt::Task<mcp::CallToolResult> call = rt::spawn(session.call_tool("endless"));
        co_await script->stream_began.wait();
        call.cancel();
        EXPECT_EQ(rt::error_type_name(co_await ornil::testing::failure_of(call.wait())), "CancelledError");
      } else {
        const std::exception_ptr failure =
            co_await ornil::testing::failure_of(session.call_tool("endless", std::nullopt, 1.0));
        EXPECT_EQ(rt::error_type_name(failure), "TimeoutError");
      }
      co_await script->all_left();
      EXPECT_EQ(script->left, script->began);
      EXPECT_EQ(ornil::testing::text_of(co_await session.call_tool("echo")), "done");
      co_await close_all(session, *transport, server);
      co_return true;
    });
  }
}

// However many calls go at once, a transport holds at most max_connections connections to the
// server (the SSE transport's event stream one more): the rest wait their turn, each on a
// connection kept from an exchange that ended, and every call is answered.
TEST(HttpTransports, CallsAtOnceHoldAtMostMaxConnectionsConnections) {
  for (const bool sse : {false, true}) {
    run([sse]() -> rt::Awaitable<bool> {
      rt::HttpServerOptions options;
      rt::HttpServer http(co_await asio::this_coro::executor, options);
      auto server = ornil::testing::make_test_server();
      auto most_open = std::make_shared<std::size_t>(0);  // the server's connections, as each call came
      server->add_tool(ornil::testing::make_tool("connections", "Counts the connections.", rt::Map{}),
                       [&http, most_open](rt::Map) -> rt::Awaitable<mcp::ToolReturn> {
                         *most_open = std::max(*most_open, http.open_connections());
                         co_return rt::Value("ok");
                       });
      mcp::mount_sse(http, server);
      mcp::mount_streamable_http(http, server);
      const std::string base = "http://127.0.0.1:" + std::to_string(http.start());
      mcp::HttpServerConfig config;
      config.max_connections = 2;
      std::shared_ptr<mcp::ClientTransport> transport;
      if (sse) {
        config.url = base + "/sse";
        transport = co_await mcp::SseTransport::open(config);
      } else {
        config.url = base + "/mcp";
        transport = co_await mcp::StreamableHttpTransport::open(config);
      }
      mcp::ClientSession session(transport, {.request_timeout = 30.0});
      (void)co_await session.initialize();
      std::vector<rt::Task<mcp::CallToolResult>> calls;
      for (int i = 0; i < 8; ++i) calls.push_back(rt::spawn(session.call_tool("connections")));
      for (auto& call : calls) EXPECT_EQ(ornil::testing::text_of(co_await call.wait()), "ok");
      EXPECT_LE(*most_open, sse ? 3u : 2u) << (sse ? "SSE" : "streamable HTTP");
      co_await close_all(session, *transport, http);
      co_return true;
    });
  }
}

// With no descriptor left, a message that needs a new connection fails at once, saying why and how
// many connections the transport may hold, over both transports: not at its time-out.
TEST(HttpTransports, AMessageThatCannotGetASocketFailsAtOnceNamingTheBound) {
  if (const char* why = ornil::testing::NoDescriptorsLeft::why_unusable()) GTEST_SKIP() << why;
  run([]() -> rt::Awaitable<bool> {
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    server.route_stream("GET", "/sse", event_stream("event: endpoint\ndata: /messages\n\n"));
    const std::string where = "127.0.0.1:" + std::to_string(server.start());
    const std::string expected = "Could not reach the MCP server: connecting to " + where +
                                 " failed: no socket could be opened: Too many open files (the transport "
                                 "keeps at most max_connections = 16 connections to this server)";
    mcp::HttpServerConfig config;
    config.url = "http://" + where + "/mcp";
    auto transport = co_await mcp::StreamableHttpTransport::open(config);
    mcp::ClientSession session(transport, {.request_timeout = 30.0});
    std::exception_ptr streamable;
    std::string over_sse;
    {
      ornil::testing::NoDescriptorsLeft exhausted;
      streamable = co_await ornil::testing::failure_of(session.initialize());
      over_sse = co_await sse_open_error("http://" + where + "/sse", 30.0);
    }
    EXPECT_EQ(rt::error_type_name(streamable), "ConnectionError");
    EXPECT_EQ(rt::error_text(streamable), expected);
    EXPECT_EQ(over_sse, expected);
    co_await close_all(session, *transport, server);
    co_return true;
  });
}

// A stream that goes past the reader's bound (here what comes without an event's data) breaks by
// what the server sent, and says so; events without data cost nothing, not even a warning each.
TEST(SseTransport, AStreamPastTheReadersBoundIsTheServersDoingAndEmptyEventsPassUnseen) {
  run([]() -> rt::Awaitable<bool> {
    rt::HttpServerOptions options;
    rt::HttpServer server(co_await asio::this_coro::executor, options);
    std::string empty_events;
    for (int i = 0; i < 10000; ++i) empty_events += "data\n\n";
    server.route_stream("GET", "/empty", event_stream(empty_events + "event: endpoint\ndata: /messages\n\n"));
    server.route_stream(
        "GET", "/filler",
        [](const rt::HttpServerRequest&, rt::ResponseWriter& writer) -> asio::awaitable<void> {
          rt::Headers headers;
          headers.set("Content-Type", "text/event-stream");
          co_await writer.start(200, headers);
          std::string comments;
          while (comments.size() < (1u << 20)) comments += ": " + std::string(1000, 'c') + "\n";
          for (std::size_t sent = 0; sent <= rt::kDefaultMaxBodySize; sent += comments.size())
            co_await writer.write(comments);
          co_await rt::sleep(30);
        });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.start());
    mcp::HttpServerConfig config;
    config.url = base + "/empty";
    ornil::testing::LogCapture logs(rt::logging::get_logger("mcp"));
    auto transport = co_await mcp::SseTransport::open(config);
    EXPECT_EQ(transport->endpoint(), base + "/messages");
    EXPECT_TRUE(logs.messages(rt::logging::WARNING).empty());
    co_await transport->close();
    config.url = base + "/filler";
    const std::exception_ptr broke = co_await ornil::testing::failure_of(mcp::SseTransport::open(config));
    EXPECT_EQ(rt::error_type_name(broke), "RemoteProtocolError");
    EXPECT_EQ(rt::error_text(broke),
              "The server's event stream broke: a server-sent event stream sent more than 67108864 bytes "
              "without an event's data");
    co_await server.stop(std::chrono::milliseconds(0));
    co_return true;
  });
}

}  // namespace
