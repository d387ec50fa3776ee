// Our client over stdio against the official "everything" MCP server from npm.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "platform/mcp/client/client_session.hpp"
#include "platform/mcp/transports/stdio_transport.hpp"
#include "runtime/async/loop.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_mcp/mcp_test_support.hpp"
#include "tests/support/everything_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
using ornil::testing::run;
using ornil::testing::text_of;

// Runs our client session against a Node MCP server started as a child process and spoken to over
// its standard streams. One test goes through an ordinary conversation and checks which
// environment variables reach the child; the other kills the child while two calls are pending and
// checks how they fail. Both open their transport with these parameters and put a session on top.
// In the second, the spawned calls report back through a shared Outcome, and the session must stay
// alive until both have done so.
mcp::StdioServerParameters everything() {
  mcp::StdioServerParameters p;
  p.command = "node";
  p.args = {ornil::testing::EVERYTHING_SERVER, "stdio"};
  p.env = std::vector<std::pair<std::string, std::string>>{{"GIVEN_TO_SERVER", "yes"}};
  return p;
}

TEST(StdioPeer, ListsAndCallsToolsAndReadsResources) {
  // Set in our own process before the child is started, so that a transport passing on the whole
  // environment would be caught by the get-env check.
  ornil::testing::ScopedEnv secret("MCP_TEST_SECRET", "hunter2");
  run([]() -> rt::Awaitable<bool> {
    auto transport = co_await mcp::StdioTransport::open(everything());
    mcp::ClientSession session(transport, {.request_timeout = 30.0});
    mcp::InitializeResult init = co_await session.initialize();
    EXPECT_TRUE(mcp::is_supported_protocol_version(init.protocol_version));
    EXPECT_TRUE(init.capabilities.tools);
    EXPECT_TRUE(init.capabilities.resources);

    mcp::ListToolsResult tools = co_await session.list_tools();
    auto has = [&tools](const std::string& name) {
      return std::any_of(tools.tools.begin(), tools.tools.end(),
                         [&](const mcp::Tool& t) { return t.name == name; });
    };
    EXPECT_TRUE(has("echo"));
    EXPECT_TRUE(has("get-sum"));

    rt::Map echo_args{{"message", "hello there"}};
    EXPECT_EQ(text_of(co_await session.call_tool("echo", echo_args)), "Echo: hello there");
    rt::Map sum_args{{"a", 2}, {"b", 40}};
    // 2 + 40 = 42. Only the number is looked for, since the wording around it belongs to the
    // server.
    EXPECT_NE(text_of(co_await session.call_tool("get-sum", sum_args)).find("42"), std::string::npos);

    // The child sees the variables it was given, and none of ours beyond the safe base.
    std::string env = text_of(co_await session.call_tool("get-env"));
    EXPECT_NE(env.find("GIVEN_TO_SERVER"), std::string::npos);
    EXPECT_EQ(env.find("MCP_TEST_SECRET"), std::string::npos);

    // Arguments the tool's schema refuses: the server reports a tool error or a protocol error.
    rt::Map bad_args{{"message", 17}};
    // Both outcomes are accepted, because the choice between them is the server's; a plain success
    // is not.
    try {
      mcp::CallToolResult bad = co_await session.call_tool("echo", bad_args);
      EXPECT_TRUE(bad.is_error.value_or(false));
    } catch (const mcp::McpError& e) {
      EXPECT_EQ(e.code(), mcp::INVALID_PARAMS);
    }

    mcp::ListResourcesResult resources = co_await session.list_resources();
    EXPECT_FALSE(resources.resources.empty());
    // The expectation above does not stop the test, so front() needs its own guard against an
    // empty list.
    if (!resources.resources.empty()) {
      mcp::ReadResourceResult read = co_await session.read_resource(resources.resources.front().uri);
      EXPECT_FALSE(read.contents.empty());
    }
    co_await session.ping();
    co_await session.close();
    co_await transport->close();
    co_return true;
  });
}

// What a spawned call leaves for the test: its error, null if the call succeeded, and an event set
// once the error can be read.
struct Outcome {
  std::exception_ptr error;
  rt::Event done;
};

// Runs a call that outlasts the test's patience and records how it ended. The event is set after
// success and failure alike, or the test would wait forever. The session is only referenced, while
// the outcome is shared so it lives as long as either side needs it.
rt::Awaitable<bool> long_call(mcp::ClientSession& session, std::shared_ptr<Outcome> outcome) {
  try {
    rt::Map args{{"duration", 30}, {"steps", 30}};
    (void)co_await session.call_tool("trigger-long-running-operation", args);
  } catch (...) {
    outcome->error = rt::current_ordinary_error();
  }
  outcome->done.set();
  co_return true;
}

TEST(StdioPeer, AServerThatDiesMidCallFailsThePendingCallsWithConnectionError) {
  run([]() -> rt::Awaitable<bool> {
    auto transport = co_await mcp::StdioTransport::open(everything());
    // The timeout is generous so that the calls fail because the process died, not because they
    // ran out of time first.
    mcp::ClientSession session(transport, {.request_timeout = 60.0});
    (void)co_await session.initialize();
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    rt::spawn(long_call(session, first));
    rt::spawn(long_call(session, second));
    co_await session.ping();  // both calls are on the wire before this answer
    ::kill(transport->pid(), SIGKILL);
    // Both are waited for before their errors are read, and before the session they refer to goes
    // out of scope.
    co_await first->done.wait();
    co_await second->done.wait();
    // One exit must fail each pending call, with the same error and text.
    for (const auto& error : {first->error, second->error}) {
      EXPECT_EQ(rt::error_type_name(error), "ConnectionError");
      EXPECT_EQ(rt::error_text(error), "Connection closed: The server process exited");
    }
    // Nothing here closes the session, so this returns only if the death of the process closed it.
    co_await session.wait_closed();
    co_await transport->close();
    co_return true;
  });
}

}  // namespace
