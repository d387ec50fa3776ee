// The transports of ornil_agents/mcp/client: the factory, the URLs they derive, what they refuse
// before opening anything, and real connections to our own servers over loopback and stdio.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/mcp/client/transports.hpp"
#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/server/sse_server.hpp"
#include "platform/mcp/server/streamable_http_server.hpp"
#include "runtime/async/task.hpp"
#include "runtime/http/server.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"

namespace {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
namespace client = ornil_agents::mcp::client;
using client::TransportType;
using ornil::testing::run;

// The factory looks at the kind alone: this entry has no command, yet a stdio transport is made
// from it. Missing values come to light in `connect()` or `check_entry`, and making a transport
// logs nothing.
TEST(McpTransports, CreateTransportMakesTheKindAskedForAndNothingElse) {
  ornil::testing::McpClientLogs logs;
  const rt::Map entry{{"url", "http://h"}};
  // The returned smart pointer is a temporary that lives until the end of the statement, so the
  // raw pointer may be compared here but not kept for later.
  EXPECT_NE(dynamic_cast<client::HTTPTransport*>(client::create_transport("s", entry, "http").get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<client::SSETransport*>(client::create_transport("s", entry, TransportType::SSE).get()),
      nullptr);
  EXPECT_NE(dynamic_cast<client::StdioTransport*>(client::create_transport("s", entry, "stdio").get()),
            nullptr);
  // Names must match exactly here. The case folding that lets the connection manager accept
  // "Streamable_HTTP" is not repeated by the factory, so "HTTP" is refused and quoted as given.
  for (const char* text : {"HTTP", "streamable-http", ""}) {
    try {
      (void)client::create_transport("s", entry, text);
      // Without this line a call that raises nothing would pass the test unnoticed.
      ADD_FAILURE() << text;
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(e.message(), std::string("Unsupported transport type: ") + text);
    }
  }
  // An enum value outside the named kinds is refused too, and its text falls back to the number.
  try {
    (void)client::create_transport("s", entry, static_cast<TransportType>(7));  // an integer cast
    ADD_FAILURE() << "no error";
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(e.message(), "Unsupported transport type: TransportType(7)");
  }
  // Equal arguments still give separate transports, so no connection state is shared. `ctx` stays
  // null until `connect()` fills it, and `close()` must cope with that.
  auto first = client::create_transport("s", entry, "http");
  auto second = client::create_transport("s", entry, "http");
  EXPECT_NE(first, second);
  EXPECT_EQ(first->ctx, nullptr);
  EXPECT_EQ(first->server_name, "s");
  run([&]() -> rt::Awaitable<void> { co_await first->close(); });  // nothing opened: nothing to close
  EXPECT_TRUE(logs.messages().empty());
  EXPECT_EQ(client::DEFAULT_TIMEOUT, 30.0);
  EXPECT_EQ(rt::to_string(TransportType::SSE), "sse");
}

TEST(McpTransports, TheSuffixGoesOnThePath) {
  struct Case {
    const char* url;
    const char* suffix;
    const char* derived;
  };
  // The suffix test is case-sensitive, so /SSE gets a second ending. The slash in "?a=b/" belongs
  // to the query and is left alone.
  for (const Case& c : std::vector<Case>{
           {"http://h/x", "/sse", "http://h/x/sse"},
           {"http://h/sse", "/sse", "http://h/sse"},
           {"http://h/sse///", "/sse", "http://h/sse"},
           {"http://h/mcp", "/sse", "http://h/mcp/sse"},  // no transport looks at the other's suffix
           {"http://h/sse", "/mcp", "http://h/sse/mcp"},
           {"http://h/SSE", "/sse", "http://h/SSE/sse"},
           {"http://h/", "/mcp", "http://h/mcp"},
           {"http://h/x?key=v", "/mcp", "http://h/x/mcp?key=v"},
           {"http://h/x/#part", "/sse", "http://h/x/sse#part"},
           {"http://h/mcp?a=b/", "/mcp", "http://h/mcp?a=b/"},
       }) {
    // The label is "SSE" for the /mcp rows as well: it has no part in the derived URL and shows up
    // in the error text below.
    EXPECT_EQ(client::endpoint_url(c.url, c.suffix, "SSE"), c.derived) << c.url;
  }
  // A text of slashes alone is cut down to nothing and so counts as a missing URL.
  for (const char* missing : {"", "/", "///"}) {
    try {
      (void)client::endpoint_url(missing, "/mcp", "HTTP");
      ADD_FAILURE() << missing;
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(e.message(), "URL is required for HTTP transport");
    }
  }
}

// Whatever `connect()` raised, with what was logged meanwhile.
struct Refusal {
  // Stays empty when `connect()` succeeds, so a case that was wrongly accepted fails the
  // comparison with its expected type.
  std::string type;
  std::string message;
  bool logged_anything = false;
};

constexpr const char* kTimeoutRefused = "MCP server 's': \"timeout\" must be a positive number of seconds";

// Makes a transport for the entry, awaits one `connect()` and returns what it raised. The capture
// is set up before the transport is made, so a line logged by the factory counts as well.
Refusal refusal_of(TransportType kind, rt::Map entry) {
  ornil::testing::McpClientLogs logs;
  Refusal out;
  auto transport = client::create_transport("s", std::move(entry), kind);
  run([&]() -> rt::Awaitable<void> {
    try {
      (void)co_await transport->connect();
    } catch (const rt::Error& e) {
      out.type = std::string(e.type_name());
      out.message = e.message();
    }
  });
  out.logged_anything = !logs.messages().empty();
  // A refused connect must leave no half-made connection behind for `close()` to find.
  EXPECT_EQ(transport->ctx, nullptr);
  return out;
}

// Each bad entry goes two ways, through `connect()` and through `check_entry`, and both must raise
// the same type and text. A rule added to one of them alone makes this test fail.
TEST(McpTransports, MissingOrWrongValuesAreRefusedBeforeAnythingIsOpenedOrLogged) {
  struct Case {
    TransportType kind;
    rt::Map entry;
    const char* type;
    const char* message;  // "" where only the kind matters
  };
  const std::vector<Case> cases = {
      {TransportType::SSE, {}, "ValueError", "URL is required for SSE transport"},
      {TransportType::SSE, {{"url", "//"}}, "ValueError", "URL is required for SSE transport"},
      {TransportType::HTTP, {{"url", ""}}, "ValueError", "URL is required for HTTP transport"},
      {TransportType::STDIO, {}, "ValueError", "Command is required for stdio transport"},
      {TransportType::STDIO, {{"command", nullptr}}, "ValueError", "Command is required for stdio transport"},
      {TransportType::STDIO, {{"command", ""}}, "ValueError", "Command is required for stdio transport"},
      {TransportType::HTTP, {{"url", 5}}, "TypeError", "MCP server 's': \"url\" must be a text, got int"},
      {TransportType::HTTP, {{"url", "http://h"}, {"headers", "Authorization: x"}}, "TypeError", ""},
      {TransportType::SSE,
       {{"url", "http://h"}, {"headers", rt::Value(rt::Map{{"X-Count", 1}})}},
       "TypeError",
       ""},
      {TransportType::SSE, {{"url", "http://h"}, {"timeout", "30"}}, "TypeError", ""},
      // One rule for the time-out of either HTTP transport.
      {TransportType::SSE, {{"url", "http://h"}, {"timeout", -1}}, "ValueError", kTimeoutRefused},
      {TransportType::HTTP, {{"url", "http://h"}, {"timeout", -1}}, "ValueError", kTimeoutRefused},
      {TransportType::SSE, {{"url", "http://h"}, {"timeout", 0}}, "ValueError", kTimeoutRefused},
      {TransportType::HTTP, {{"url", "http://h"}, {"timeout", 0.0}}, "ValueError", kTimeoutRefused},
      {TransportType::HTTP, {{"url", "http://h"}, {"timeout", std::nan("")}}, "ValueError", kTimeoutRefused},
      {TransportType::SSE, {{"url", "http://h"}, {"timeout", HUGE_VAL}}, "ValueError", kTimeoutRefused},
      {TransportType::HTTP, {{"url", "http://h"}, {"timeout", true}}, "TypeError", ""},
      {TransportType::HTTP,
       {{"url", "ftp://h/x"}},
       "ValueError",
       "MCP server 's': \"url\" is not an http(s) URL: unsupported URL scheme in 'ftp://h/x/mcp' (expected "
       "http or https)"},
      {TransportType::SSE, {{"url", "h:8931"}}, "ValueError", ""},
      {TransportType::HTTP,
       {{"url", "http://h"}, {"max_connections", 0}},
       "ValueError",
       "MCP server 's': \"max_connections\" must be at least 1"},
      {TransportType::SSE,
       {{"url", "http://h"}, {"max_connections", 4.0}},
       "TypeError",
       "MCP server 's': \"max_connections\" must be an integer, got float"},
      {TransportType::STDIO, {{"command", 5}}, "TypeError", ""},
      {TransportType::STDIO, {{"command", "x"}, {"args", "--flag"}}, "TypeError", ""},
      {TransportType::STDIO, {{"command", "x"}, {"env", rt::Value(rt::List{"A=1"})}}, "TypeError", ""},
  };
  for (const auto& c : cases) {
    Refusal r = refusal_of(c.kind, c.entry);
    EXPECT_EQ(r.type, c.type) << rt::Value(c.entry).repr();
    // Rows with an empty message leave the wording open here, but the comparison further down
    // still holds `check_entry` to the text that `connect()` gave.
    if (*c.message) {
      EXPECT_EQ(r.message, c.message);
    }
    EXPECT_FALSE(r.logged_anything) << rt::Value(c.entry).repr();
    // The connection manager's check before a run's first attempt raises the same.
    try {
      client::check_entry("s", c.entry, c.kind);
      ADD_FAILURE() << "check_entry passed " << rt::Value(c.entry).repr();
    } catch (const rt::Error& e) {
      // The expected type is taken from the table and the message from the first run, so the two
      // routes are compared directly.
      EXPECT_EQ(e.type_name(), c.type) << rt::Value(c.entry).repr();
      EXPECT_EQ(e.message(), r.message);
    }
  }
  // What the transports take: the check passes, and opens nothing.
  for (const auto& [kind, entry] : std::vector<std::pair<TransportType, rt::Map>>{
           {TransportType::HTTP, {{"url", "https://h/mcp"}, {"timeout", 0.5}, {"max_connections", 1}}},
           {TransportType::SSE, {{"url", "http://h:1/sse?k=v"}, {"headers", rt::Value(rt::Map{{"A", "b"}})}}},
           {TransportType::STDIO, {{"command", "x"}, {"args", rt::Value::list({"a"})}, {"env", nullptr}}}})
    EXPECT_NO_THROW(client::check_entry("s", entry, kind)) << rt::Value(entry).repr();
}

// Once the values have passed, a failure to open is wrapped: a ConnectionError whose text is a
// fixed beginning plus the text of the underlying error, which stays reachable through `cause()`.
// Callers can thus tell a bad entry from a server that isn't there.
TEST(McpTransports, FailuresWhileOpeningAreConnectionErrorsCausedByTheFailure) {
  struct Case {
    TransportType kind;
    rt::Map entry;
    const char* begins;
  };
  // Both entries are well formed, so they get past the value checks and fail in the opening
  // itself, one at the socket and one at starting the program.
  const std::vector<Case> cases = {
      // Port 9 (discard) has no listener on a test machine.
      {TransportType::SSE, {{"url", "http://127.0.0.1:9"}, {"timeout", 5}}, "SSE connection failed for s: "},
      {TransportType::STDIO, {{"command", "/nonexistent/mcp-server"}}, "STDIO connection failed for s: "},
  };
  for (const auto& c : cases) {
    ornil::testing::McpClientLogs logs;
    auto transport = client::create_transport("s", c.entry, c.kind);
    run([&]() -> rt::Awaitable<void> {
      try {
        (void)co_await transport->connect();
        ADD_FAILURE() << c.begins;
      } catch (const rt::ConnectionError& e) {
        // `rfind` with position 0 matches at the start of the text or not at all, so this is a
        // prefix test.
        EXPECT_EQ(e.message().rfind(c.begins, 0), 0u) << e.message();
        EXPECT_NE(e.cause(), nullptr);
        EXPECT_EQ(e.message(), c.begins + rt::error_text(e.cause()));
      }
    });
    EXPECT_EQ(logs.messages(rt::logging::DEBUG).size(), 1u) << c.begins;  // the attempt's line only
  }
}

// One echo call is made over each transport against working servers, then the log is searched. The
// entries carry secrets in the query, the headers and the environment, so each place where a value
// could leak into a line is covered by a planted text.
TEST(McpTransports, ConnectToRealServersLoggingNoSecret) {
  ornil::testing::McpClientLogs logs;
  run([&]() -> rt::Awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    // The SSE and the streamable HTTP endpoints are mounted on one HTTP server, so the first two
    // entries share a port and differ in the derived path.
    rt::HttpServer http(executor);
    auto server = ornil::testing::make_test_server();
    omcp::mount_sse(http, server);
    omcp::mount_streamable_http(http, server);
    // The port is known only after `start()` returns it, so the base URL and the entries have to
    // be built after this line.
    const std::string base = "http://127.0.0.1:" + std::to_string(http.start());
    const rt::Value headers(rt::Map{{"Authorization", "Bearer s3cret-token"}, {"X-Trace", "t-42"}});

    // The URLs lean on the suffix rule: "/?token=tok3n" is reached as "/mcp?token=tok3n", and "//"
    // is cut and becomes "/sse".
    std::vector<std::pair<TransportType, rt::Map>> entries = {
        {TransportType::HTTP, rt::Map{{"url", base + "/?token=tok3n"}, {"headers", headers}}},
        {TransportType::SSE, rt::Map{{"url", base + "//"}, {"headers", headers}, {"timeout", 10}}},
        {TransportType::STDIO, rt::Map{{"command", MCP_TEST_SERVER},
                                       {"args", rt::Value(rt::List{"stdio"})},
                                       {"env", rt::Value(rt::Map{{"SERVER_SECRET", "hunter2"}})}}},
    };
    for (auto& [kind, entry] : entries) {
      auto transport = client::create_transport("s", entry, kind);
      std::shared_ptr<omcp::ClientTransport> connection = co_await transport->connect();
      // The caller and the transport hold the same connection, which is why closing the transport
      // later ends the one the session used.
      EXPECT_EQ(connection, transport->ctx);
      omcp::ClientSession session(connection);
      (void)co_await session.initialize();
      rt::Map args{{"message", "hi"}};
      omcp::CallToolResult echoed = co_await session.call_tool("echo", args);
      EXPECT_EQ(std::get<omcp::TextContent>(echoed.content.at(0)).text, "Echo: hi");
      // The session is closed before the transport beneath it. The connection must report its end
      // once the transport's close has been awaited.
      co_await session.close();
      co_await transport->close();
      EXPECT_TRUE(connection->ended());
      co_await transport->close();  // a second close does nothing
    }
    // The server is stopped last, after the loop has closed each client connection.
    co_await http.stop(std::chrono::milliseconds(100));
  });
  const std::string port_part = "127.0.0.1:";
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Connected to s via HTTP"));
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Connected to s via SSE"));
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Connected to s via STDIO"));
  EXPECT_TRUE(logs.has(rt::logging::DEBUG, std::string("Attempting stdio connection with command: ") +
                                               MCP_TEST_SERVER + ", args: ['stdio']"));
  // The checks in the loop run only on lines that match, so they would pass if the HTTP line were
  // missing. This flag makes its absence a failure.
  bool http_line = false;
  for (const auto& line : logs.messages(rt::logging::DEBUG)) {
    if (line.rfind("Attempting streamable HTTP connection to ", 0) == 0) {
      http_line = true;
      // Header names may be logged but not their values, and the query keeps its key while the
      // value becomes ***.
      EXPECT_NE(line.find("/mcp?token=*** with headers: ['Authorization', 'X-Trace']"), std::string::npos)
          << line;
    }
    if (line.rfind("Attempting SSE connection to ", 0) == 0) {
      EXPECT_NE(line.find("/sse with headers: ['Authorization', 'X-Trace']"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(http_line);
  // The trace id is no credential, yet it is searched for too: header values stay out of the log
  // whatever the header is called.
  for (const char* secret : {"s3cret-token", "t-42", "tok3n", "hunter2"})
    EXPECT_FALSE(logs.mentions(secret)) << secret;
}

// A connection whose close fails, to see the transport swallow it.
class FailingClose final : public omcp::ClientTransport {
 public:
  rt::Awaitable<void> send(omcp::JsonRpcMessage) override { co_return; }
  rt::Awaitable<std::optional<omcp::JsonRpcMessage>> receive() override { co_return std::nullopt; }
  // The trailing `co_return` is never reached, but it makes this function a coroutine, so the
  // error comes out of the await and not out of the call. The count goes up before the throw, so
  // failed attempts are counted.
  rt::Awaitable<void> close() override {
    ++closes;
    throw rt::RuntimeError("the pipe is gone");
    co_return;
  }
  bool ended() const noexcept override { return false; }
  rt::Awaitable<void> wait_ended() override { co_return; }
  int closes = 0;
};

// Replaces `connect()` alone and fills `ctx` as the real transports do, so the `close()` under
// test is the one inherited from the base.
class OpensFailingClose final : public client::Transport {
 public:
  using Transport::Transport;
  rt::Awaitable<std::shared_ptr<omcp::ClientTransport>> connect() override {
    ctx = std::make_shared<FailingClose>();
    co_return ctx;
  }
};

// A failing close must not raise to the caller, who is usually cleaning up already. The second
// `close()` neither warns again nor reaches the connection, although `ctx` is still set, so a
// non-null `ctx` does not mean that the transport is open.
TEST(McpTransports, AFailingCloseIsAWarningAndTheContextStays) {
  ornil::testing::McpClientLogs logs;
  OpensFailingClose transport("s", rt::Map{});
  run([&]() -> rt::Awaitable<void> {
    (void)co_await transport.connect();
    co_await transport.close();
    co_await transport.close();
  });
  EXPECT_EQ(logs.messages(rt::logging::WARNING),
            std::vector<std::string>{"Error during transport cleanup for s: the pipe is gone"});
  ASSERT_NE(transport.ctx, nullptr);
  // The cast holds because `connect()` above stored a FailingClose in `ctx`.
  EXPECT_EQ(static_cast<FailingClose&>(*transport.ctx).closes, 1);
}

}  // namespace
