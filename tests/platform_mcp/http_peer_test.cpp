// Our client over streamable HTTP (and SSE) against the official "everything" MCP server from npm.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/transports/sse_transport.hpp"
#include "platform/mcp/transports/streamable_http_transport.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/client.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_mcp/mcp_test_support.hpp"
#include "tests/support/everything_server.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using ornil::testing::run;
using ornil::testing::text_of;

// The same conversation over any transport.
rt::Awaitable<bool> converse(std::shared_ptr<mcp::ClientTransport> transport) {
  // The session shares ownership of the transport, so the caller's own pointer stays valid after
  // this coroutine ends. Checks in here are EXPECT_*, since ASSERT_* expands to a plain return,
  // which a coroutine may not contain.
  mcp::ClientSession session(transport, {.request_timeout = 30.0});
  mcp::InitializeResult init = co_await session.initialize();
  // The version is the server's choice, so any that our client supports passes.
  EXPECT_TRUE(mcp::is_supported_protocol_version(init.protocol_version));
  mcp::ListToolsResult tools = co_await session.list_tools();
  EXPECT_TRUE(std::any_of(tools.tools.begin(), tools.tools.end(),
                          [](const mcp::Tool& t) { return t.name == "echo"; }));
  rt::Map echo_args{{"message", "over http"}};
  EXPECT_EQ(text_of(co_await session.call_tool("echo", echo_args)), "Echo: over http");
  rt::Map sum_args{{"a", 1.5}, {"b", 2}};
  // A fraction and an integer go out together: 1.5 + 2 must come back as 3.5. Only the number is
  // searched for, so the server's wording around it may change.
  EXPECT_NE(text_of(co_await session.call_tool("get-sum", sum_args)).find("3.5"), std::string::npos);
  // A call that takes a while and whose reply is an event stream.
  rt::Map long_args{{"duration", 0.3}, {"steps", 3}};
  mcp::CallToolResult long_result = co_await session.call_tool("trigger-long-running-operation", long_args);
  // An absent is_error counts as success.
  EXPECT_FALSE(long_result.is_error.value_or(false));
  mcp::ListResourcesResult resources = co_await session.list_resources();
  EXPECT_FALSE(resources.resources.empty());
  // The EXPECT above records a failure but does not stop, and front() on an empty list would be
  // undefined.
  if (!resources.resources.empty()) {
    mcp::ReadResourceResult read = co_await session.read_resource(resources.resources.front().uri);
    EXPECT_FALSE(read.contents.empty());
  }
  // An unknown tool is a tool error (isError), which this server version reports as a result.
  try {
    mcp::CallToolResult missing = co_await session.call_tool("no-such-tool");
    EXPECT_TRUE(missing.is_error.value_or(false));
    EXPECT_NE(text_of(missing).find("no-such-tool"), std::string::npos);
  } catch (const mcp::McpError& e) {
    // A server that answers with a protocol error instead passes too, as long as the error names
    // the tool.
    EXPECT_NE(std::string(e.what()).find("no-such-tool"), std::string::npos) << e.what();
  }
  co_await session.close();
  co_return true;
}

TEST(StreamableHttpPeer, ListsCallsReadsAndEndsTheSession) {
  ornil::testing::EverythingHttpServer server("streamableHttp");
  const std::string url = server.base_url() + "/mcp";
  // The captured url lives in the lambda object, not in the coroutine's frame; the temporary lasts
  // until the whole run() expression is done.
  run([url]() -> rt::Awaitable<bool> {
    mcp::HttpServerConfig config;
    config.url = url;
    config.headers.set("X-Test", "yes");
    auto transport = co_await mcp::StreamableHttpTransport::open(config);
    co_await converse(transport);
    // Copied before close(), because the raw request below still has to name this session.
    const std::optional<std::string> session_id = transport->session_id();
    EXPECT_TRUE(session_id);
    co_await transport->close();
    // The session is gone from the server: a request in it is refused.
    if (session_id) {
      rt::HttpClientOptions options;  // explicit: see GCC 12's defaulted arguments in coroutines
      rt::HttpClient client(options);
      rt::Headers headers;
      // Content type and Accept are what a proper client sends, leaving the ended session as the
      // reason for a refusal.
      headers.set("Content-Type", "application/json");
      headers.set("Accept", "application/json, text/event-stream");
      headers.set("Mcp-Session-Id", *session_id);
      rt::HttpRequest ping("POST", url, headers, std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
      rt::HttpResponse r = co_await client.request(std::move(ping));
      // Any error status will do; the exact code is left to the server.
      EXPECT_GE(r.status, 400);
    }
    co_return true;
  });
}

}  // namespace

namespace {

TEST(SsePeer, ListsCallsAndReadsOverTheOldTransport) {
  ornil::testing::EverythingHttpServer server("sse");
  const std::string url = server.base_url() + "/sse";
  run([url]() -> rt::Awaitable<bool> {
    mcp::HttpServerConfig config;
    config.url = url;
    auto transport = co_await mcp::SseTransport::open(config);
    // Dropping the 4 characters of "/sse" leaves the base URL. rfind from position 0 is a prefix
    // test, so a query after "/message" is allowed.
    EXPECT_EQ(transport->endpoint().rfind(url.substr(0, url.size() - 4) + "/message", 0), 0u)
        << transport->endpoint();
    co_await converse(transport);
    co_await transport->close();
    co_return true;
  });
}

}  // namespace
