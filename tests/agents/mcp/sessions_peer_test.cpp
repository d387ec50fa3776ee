// Pooled sessions against the official "everything" MCP server from npm: over stdio (a child of
// ours) and in its SSE and streamable-HTTP modes on loopback, including a server that is killed or
// restarted under a session.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/mcp/client/session_pool.hpp"
#include "platform/mcp/transports/stdio_transport.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"
#include "tests/support/everything_server.hpp"

namespace {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
using ornil::testing::run;
using ornil_agents::mcp::client::MCPSessionPool;
using ornil_agents::mcp::client::PersistentMCPSession;
using ornil_agents::mcp::client::SessionPtr;

rt::Map stdio_entry() {
  return rt::Map{{"command", "node"},
                 {"args", rt::Value(rt::List{ornil::testing::EVERYTHING_SERVER, "stdio"})},
                 {"transport", "stdio"}};
}

std::string text_of(const omcp::CallToolResult& result) {
  std::string out;
  for (const auto& block : result.content)
    if (const auto* text = std::get_if<omcp::TextContent>(&block)) out += text->text;
  return out;
}

rt::Awaitable<std::string> echo(PersistentMCPSession& session, std::string message) {
  rt::Map args{{"message", message}};
  co_return text_of(co_await session.call_tool("echo", args));
}

// The stdio child of the session's current connection.
int child_pid(const PersistentMCPSession& session) {
  return dynamic_cast<omcp::StdioTransport&>(*session.connection_manager->transport()->ctx).pid();
}

TEST(McpSessionsPeer, StdioServesEveryKindOfContentThroughOnePooledSession) {
  MCPSessionPool pool;
  run([&]() -> rt::Awaitable<void> {
    rt::Map servers{{"everything", rt::Value(stdio_entry())}};
    co_await pool.initialize_all_sessions(servers);
    std::vector<omcp::Tool> tools = co_await pool.get_all_tools();
    EXPECT_TRUE(
        std::any_of(tools.begin(), tools.end(), [](const omcp::Tool& t) { return t.name == "get-sum"; }));
    SessionPtr session = pool.get_session("everything");
    EXPECT_EQ(co_await echo(*session, "hi"), "Echo: hi");

    omcp::CallToolResult image = co_await session->call_tool("get-tiny-image", rt::Map{});
    EXPECT_TRUE(std::any_of(image.content.begin(), image.content.end(), [](const omcp::ContentBlock& b) {
      const auto* i = std::get_if<omcp::ImageContent>(&b);
      return i && i->mime_type == "image/png" && !i->data.empty();
    }));
    rt::Map reference{{"resourceType", "Text"}, {"resourceId", 2}};
    omcp::CallToolResult embedded = co_await session->call_tool("get-resource-reference", reference);
    std::string uri;
    for (const auto& block : embedded.content)
      if (const auto* r = std::get_if<omcp::EmbeddedResource>(&block))
        if (const auto* t = std::get_if<omcp::TextResourceContents>(&r->resource)) uri = t->uri;
    EXPECT_FALSE(uri.empty());
    if (!uri.empty()) {
      omcp::ReadResourceResult read = co_await session->read_resource(uri);
      EXPECT_FALSE(read.contents.empty());
    }
    rt::Map refused{{"resourceType", "Text"}, {"resourceId", 0}};
    EXPECT_TRUE((co_await session->call_tool("get-resource-reference", refused)).is_error.value_or(false));

    // Two callers asking the pool for the server get the stored session; fifty calls share its child.
    const int pid = child_pid(*session);
    rt::Task<SessionPtr> a = rt::spawn(pool.get_or_create_session("everything", stdio_entry()));
    rt::Task<SessionPtr> b = rt::spawn(pool.get_or_create_session("everything", stdio_entry()));
    EXPECT_EQ(co_await a.wait(), session);
    EXPECT_EQ(co_await b.wait(), session);
    std::vector<rt::Task<std::string>> calls;
    for (int i = 0; i < 50; ++i) calls.push_back(rt::spawn(echo(*session, "call " + std::to_string(i))));
    std::vector<std::string> echoed = co_await rt::gather(std::move(calls));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(echoed[i], "Echo: call " + std::to_string(i));
    EXPECT_EQ(child_pid(*session), pid);
    co_await pool.close_all_sessions();
  });
}

TEST(McpSessionsPeer, AKilledStdioChildIsReplacedByTheNextCall) {
  ornil::testing::McpClientLogs logs;
  PersistentMCPSession session("everything", stdio_entry());
  run([&]() -> rt::Awaitable<void> {
    co_await session.initialize();
    // Killed during a long call: the call fails, the next one gets a new child.
    const int first = child_pid(session);
    rt::Map slow{{"duration", 30}, {"steps", 30}};
    rt::Task<std::string> call =
        rt::spawn(ornil::testing::error_of(session.call_tool("trigger-long-running-operation", slow)));
    co_await session.client_session->ping();  // the call is on the wire before this answer
    ::kill(first, SIGKILL);
    const std::string failure = co_await call.wait();
    EXPECT_EQ(failure.rfind("Tool call 'trigger-long-running-operation' failed on everything: ", 0), 0u)
        << failure;
    EXPECT_EQ(co_await echo(session, "after the first"), "Echo: after the first");
    const int second = child_pid(session);
    EXPECT_NE(second, first);

    // Killed with nothing in flight: the session sees the end and reconnects before calling.
    std::shared_ptr<omcp::ClientTransport> connection = session.connection_manager->transport()->ctx;
    ::kill(second, SIGKILL);
    co_await connection->wait_ended();
    EXPECT_FALSE(session.is_initialized());
    EXPECT_EQ(co_await echo(session, "after the second"), "Echo: after the second");
    EXPECT_NE(child_pid(session), second);
    co_await session.disconnect();
  });
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Connection lost for everything, marking for reconnection"));
  EXPECT_EQ(logs.count(rt::logging::INFO, "Reconnecting session for everything"), 2);
}

TEST(McpSessionsPeer, SseReconnectsToARestartedServer) {
  ornil::testing::EverythingHttpServer server("sse");
  PersistentMCPSession session("everything", rt::Map{{"url", server.base_url() + "/sse"}});
  run([&]() -> rt::Awaitable<void> {
    co_await session.initialize();
    EXPECT_EQ(co_await echo(session, "before"), "Echo: before");
    std::shared_ptr<omcp::ClientTransport> connection = session.connection_manager->transport()->ctx;
    server.restart();
    co_await connection->wait_ended();  // the event stream broke
    EXPECT_EQ(co_await echo(session, "after"), "Echo: after");
    co_await session.disconnect();
  });
}

// This server answers a session it does not know (after a restart) with 400 rather than the
// protocol's 404, so only the session's own disconnect brings it back; the 404 case is tested
// against our own server.
TEST(McpSessionsPeer, StreamableHttpListsCallsAndReads) {
  ornil::testing::EverythingHttpServer server("streamableHttp");
  MCPSessionPool pool;
  run([&]() -> rt::Awaitable<void> {
    rt::Map servers{
        {"everything", rt::Value(rt::Map{{"url", server.base_url()}, {"transport", "streamable_http"}})}};
    co_await pool.initialize_all_sessions(servers);
    EXPECT_GT((co_await pool.get_all_tools()).size(), 5u);
    SessionPtr session = pool.get_session("everything");
    EXPECT_EQ(co_await echo(*session, "over HTTP"), "Echo: over HTTP");
    rt::Map sum{{"a", 2}, {"b", 40}};
    EXPECT_NE(text_of(co_await session->call_tool("get-sum", sum)).find("42"), std::string::npos);
    omcp::ReadResourceResult read =
        co_await session->read_resource("demo://resource/static/document/architecture.md");
    EXPECT_FALSE(read.contents.empty());
    co_await pool.close_all_sessions();
  });
}

}  // namespace
