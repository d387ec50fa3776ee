// Persistent sessions over in-memory connections: our own server (paged tools) or a scripted peer
// (capabilities as given, failing listings, error replies), behind the fake transports; and over
// small stdio servers in shell that answer badly or not at all.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ornil_agents/mcp/client/persistent_session.hpp"
#include "platform/mcp/server/streamable_http_server.hpp"
#include "platform/mcp/transports/stdio_transport.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/http/server.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/fake_servers.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"

namespace {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
using ornil::testing::answer;
using ornil::testing::failure_of;
using ornil::testing::fake_entry;
using ornil::testing::FakeServers;
using ornil::testing::initialize_answer;
using ornil::testing::names_of;
using ornil::testing::rethrow;
using ornil::testing::run;
using ornil::testing::Step;
using ornil::testing::tool_entry;
using ornil_agents::mcp::client::PersistentMCPSession;

// A peer announcing `capabilities`, with one tool, and resources/list answered or refused.
ornil::testing::ScriptedPeer peer_with(rt::Map capabilities, bool resources_fail) {
  return
      [capabilities, resources_fail](const omcp::JsonRpcRequest& r) -> std::optional<omcp::JsonRpcMessage> {
        if (r.method == "initialize") return initialize_answer(r, capabilities);
        if (r.method == "tools/list")
          return answer(r, rt::Map{{"tools", rt::Value(rt::List{tool_entry("only")})}});
        if (r.method == "resources/list") {
          if (resources_fail)
            return omcp::make_error_response(r.id, omcp::INTERNAL_ERROR, "no resources today");
          return answer(r, rt::Map{{"resources", rt::Value(rt::List{})}});
        }
        if (r.method == "resources/read")
          return omcp::make_error_response(r.id, omcp::INVALID_PARAMS, "unknown URI");
        return omcp::make_error_response(r.id, omcp::METHOD_NOT_FOUND, "no such method");
      };
}

TEST(McpPersistentSession, ConcurrentInitialisationsShareOneRunThatListsEveryPage) {
  FakeServers fakes;
  omcp::ServerOptions paged;
  paged.tools_page_size = 1;
  fakes["s"].server = ornil::testing::make_test_server(paged);
  ornil::testing::McpClientLogs logs;
  PersistentMCPSession session("s", fake_entry());
  run([&]() -> rt::Awaitable<void> {
    rt::Task<void> first = rt::spawn(session.initialize());
    rt::Task<void> second = rt::spawn(session.initialize());
    co_await first.wait();
    co_await second.wait();
    EXPECT_TRUE(session.is_initialized());
    std::vector<omcp::Tool> listed = co_await session.list_tools();
    EXPECT_EQ(names_of(listed), (std::vector<std::string>{"echo", "add", "fail", "sleep"}));
    listed.clear();  // a copy: the cache keeps its tools
    EXPECT_EQ(session.get_tools_count(), 4u);
    co_await session.disconnect();
  });
  EXPECT_EQ(fakes["s"].connects, 1);
  EXPECT_EQ(logs.count(rt::logging::INFO, "Initializing persistent session for s"), 1);
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Cached 4 tools for s"));
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Session initialization complete for s"));
}

TEST(McpPersistentSession, CapabilitiesCountByPresence) {
  struct Case {
    rt::Map capabilities;
    bool resources_fail;
    int tool_lists;
    int resource_lists;
    std::string failure;  // "" when the initialisation succeeds
  };
  const rt::Value empty{rt::Map{}};
  const std::vector<Case> cases = {
      {{}, false, 0, 0, ""},
      {{{"tools", empty}}, false, 1, 0, ""},
      {{{"resources", empty}}, false, 0, 1, ""},
      {{{"tools", empty}, {"resources", empty}},
       true,
       1,
       1,
       "Failed to initialize MCP session for s: no resources today"},
  };
  for (const auto& c : cases) {
    FakeServers fakes;
    fakes["s"].peer = peer_with(c.capabilities, c.resources_fail);
    ornil::testing::McpClientLogs logs;
    PersistentMCPSession session("s", fake_entry());
    std::exception_ptr failure;
    run([&]() -> rt::Awaitable<void> {
      failure = co_await failure_of(session.initialize());
      co_await session.disconnect();
    });
    const std::string label = rt::Value(c.capabilities).repr();
    if (!c.failure.empty()) {
      EXPECT_THROW(rethrow(failure), rt::ConnectionError) << label;
    }
    EXPECT_EQ(rt::error_text(failure), c.failure) << label;
    EXPECT_EQ(fakes["s"].requests["tools/list"], c.tool_lists) << label;
    EXPECT_EQ(fakes["s"].requests["resources/list"], c.resource_lists) << label;
    EXPECT_EQ(session.get_tools_count(), 0u) << label;  // emptied by the clean-up or the disconnect
    if (c.tool_lists == 0) {
      EXPECT_TRUE(logs.has(rt::logging::INFO, "No tools available for s")) << label;
    }
    if (!c.failure.empty()) {
      EXPECT_TRUE(logs.has(rt::logging::ERROR, "Failed to initialize session for s: no resources today"));
      EXPECT_EQ(*fakes["s"].closes, 1);  // the clean-up stopped the connection
    }
  }
}

TEST(McpPersistentSession, TheListingEndsAtARepeatedCursorOrAfterAHundredPages) {
  struct Case {
    bool fresh_cursors;  // a new cursor on every page, or the same one again
    int pages;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {false, 2, "Stopped listing the tools of s: the server repeated a cursor"},
      {true, 100, "Stopped listing the tools of s after 100 pages"},
  };
  for (const Case& c : cases) {
    FakeServers fakes;
    auto pages = std::make_shared<int>(0);
    fakes["s"].peer = [c, pages](const omcp::JsonRpcRequest& r) -> std::optional<omcp::JsonRpcMessage> {
      if (r.method == "initialize") return initialize_answer(r, rt::Map{{"tools", rt::Value(rt::Map{})}});
      const std::string cursor = c.fresh_cursors ? "page " + std::to_string(++*pages) : "again";
      return answer(r, rt::Map{{"tools", rt::Value(rt::List{tool_entry("t")})}, {"nextCursor", cursor}});
    };
    ornil::testing::McpClientLogs logs;
    PersistentMCPSession session("s", fake_entry());
    std::size_t cached = 0;
    run([&]() -> rt::Awaitable<void> {
      co_await session.initialize();
      cached = session.get_tools_count();
      co_await session.disconnect();
    });
    EXPECT_EQ(fakes["s"].requests["tools/list"], c.pages) << c.warning;
    EXPECT_EQ(cached, static_cast<std::size_t>(c.pages)) << c.warning;  // every page read is kept
    EXPECT_TRUE(logs.has(rt::logging::WARNING, c.warning));
  }
}

TEST(McpPersistentSession, FailedCallsOnAHealthyConnectionLeaveTheSessionReady) {
  FakeServers fakes;
  fakes["s"].server = ornil::testing::make_test_server();
  ornil::testing::McpClientLogs logs;
  PersistentMCPSession session("s", fake_entry());
  run([&]() -> rt::Awaitable<void> {
    co_await session.initialize();
    omcp::CallToolResult failed = co_await session.call_tool("fail", rt::Map{});
    EXPECT_TRUE(failed.is_error);  // the tool's own failure is a result
    try {
      (void)co_await session.call_tool("missing", rt::Map{});
      ADD_FAILURE() << "an unknown tool answered";
    } catch (const rt::ConnectionError& e) {
      EXPECT_EQ(e.message().rfind("Tool call 'missing' failed on s: ", 0), 0u) << e.message();
      EXPECT_NE(e.cause(), nullptr);
      EXPECT_TRUE(logs.has(rt::logging::ERROR, e.message()));
    }
    try {
      (void)co_await session.read_resource("x://nowhere");
      ADD_FAILURE() << "a resource was read";
    } catch (const rt::ConnectionError& e) {
      EXPECT_EQ(e.message().rfind("Reading resource 'x://nowhere' failed on s: ", 0), 0u) << e.message();
    }
    EXPECT_TRUE(session.is_initialized());
    rt::Map args{{"message", "again"}};
    (void)co_await session.call_tool("echo", args);
    co_await session.disconnect();
  });
  EXPECT_EQ(fakes["s"].connects, 1);
  EXPECT_FALSE(logs.mentions("marking for reconnection"));
}

TEST(McpPersistentSession, ACallInFlightWhenTheServerDiesFailsAndTheNextReconnects) {
  FakeServers fakes;
  auto server = ornil::testing::make_test_server();
  auto arrived = std::make_shared<rt::Event>();
  server->add_tool(ornil::testing::make_tool("hold", "Never answers.", rt::Map{}),
                   [arrived](rt::Map) -> rt::Awaitable<omcp::ToolReturn> {
                     arrived->set();
                     co_await rt::sleep(3600);
                     co_return rt::Value();
                   });
  fakes["s"].server = server;
  ornil::testing::McpClientLogs logs;
  PersistentMCPSession session("s", fake_entry());
  run([&]() -> rt::Awaitable<void> {
    co_await session.initialize();
    rt::Task<std::exception_ptr> call = rt::spawn(failure_of(session.call_tool("hold", rt::Map{})));
    co_await arrived->wait();
    co_await fakes["s"].server_ends.at(0)->close();
    const std::exception_ptr failure = co_await call.wait();
    EXPECT_THROW(rethrow(failure), rt::ConnectionError);
    EXPECT_EQ(rt::error_text(failure).rfind("Tool call 'hold' failed on s: ", 0), 0u);
    EXPECT_FALSE(session.is_initialized());
    rt::Map args{{"message", "back"}};
    omcp::CallToolResult echoed = co_await session.call_tool("echo", args);
    EXPECT_EQ(std::get<omcp::TextContent>(echoed.content.at(0)).text, "Echo: back");
    co_await session.disconnect();
  });
  EXPECT_EQ(fakes["s"].connects, 2);
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Connection lost for s, marking for reconnection"));
  EXPECT_EQ(logs.count(rt::logging::INFO, "Reconnecting session for s"), 1);
}

TEST(McpPersistentSession, AFailedReinitialisationReachesTheCallerOnce) {
  FakeServers fakes;
  fakes["s"].steps = {Step::serve, Step::refuse};
  fakes["s"].server = ornil::testing::make_test_server();
  PersistentMCPSession session("s", fake_entry({{"max_retries", 1}}));
  std::exception_ptr failure;
  run([&]() -> rt::Awaitable<void> {
    co_await session.initialize();
    co_await fakes["s"].server_ends.at(0)->close();
    co_await ornil::testing::closed_by_itself(fakes["s"]);
    rt::Map args{{"message", "x"}};
    failure = co_await failure_of(session.call_tool("echo", args));
    co_await session.disconnect();
  });
  EXPECT_THROW(rethrow(failure), rt::ConnectionError);
  EXPECT_EQ(rt::error_text(failure),
            "Failed to initialize MCP session for s: Failed to establish connection to s after 1 attempts: "
            "s refused attempt 2");
}

TEST(McpPersistentSession, DisconnectIsIdempotentAndTheNextCallReconnects) {
  FakeServers fakes;
  fakes["s"].server = ornil::testing::make_test_server();
  ornil::testing::McpClientLogs logs;
  PersistentMCPSession session("s", fake_entry());
  run([&]() -> rt::Awaitable<void> {
    co_await session.initialize();
    std::vector<omcp::Tool> earlier = co_await session.list_tools();
    co_await session.disconnect();
    co_await session.disconnect();
    EXPECT_EQ(session.client_session, nullptr);
    EXPECT_EQ(session.get_tools_count(), 0u);
    EXPECT_EQ(earlier.size(), 4u);
    EXPECT_FALSE(session.is_initialized());
    rt::Map args{{"message", "x"}};
    (void)co_await session.call_tool("echo", args);
    EXPECT_TRUE(session.is_initialized());
    co_await session.disconnect();
  });
  EXPECT_EQ(fakes["s"].connects, 2);
  EXPECT_EQ(logs.count(rt::logging::INFO, "Disconnecting session for s"), 3);
  EXPECT_EQ(logs.count(rt::logging::INFO, "Session disconnected for s"), 3);
}

TEST(McpPersistentSession, ACancelledInitialisationStopsItsConnection) {
  FakeServers fakes;
  fakes["s"].steps = {Step::hang, Step::serve};
  fakes["s"].server = ornil::testing::make_test_server();
  PersistentMCPSession session("s", fake_entry());
  run([&]() -> rt::Awaitable<void> {
    rt::Task<void> init = rt::spawn(session.initialize());
    co_await fakes["s"].connecting.wait();
    init.cancel();
    const std::exception_ptr cancelled = co_await failure_of(init.wait());
    EXPECT_TRUE(rt::is_cancellation(cancelled)) << rt::error_text(cancelled);
    EXPECT_EQ(*fakes["s"].closes, 1);
    EXPECT_FALSE(session.is_initialized());
    co_await session.initialize();  // a later run starts afresh
    EXPECT_TRUE(session.is_initialized());
    co_await session.disconnect();
  });
  EXPECT_EQ(fakes["s"].connects, 2);
}

// A real streamable-HTTP server that restarts on its port forgets our session: the call it refuses
// with 404 fails, and the next one opens a new session.
TEST(McpPersistentSession, ASessionTheRestartedServerForgotIsOpenedAgain) {
  ornil::testing::McpClientLogs logs;
  auto server = ornil::testing::make_test_server();
  run([&]() -> rt::Awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto first = std::make_unique<rt::HttpServer>(executor);
    omcp::mount_streamable_http(*first, server);
    const std::uint16_t port = first->start();
    PersistentMCPSession session("s", rt::Map{{"url", "http://127.0.0.1:" + std::to_string(port)}});
    co_await session.initialize();
    rt::Map args{{"message", "before"}};
    (void)co_await session.call_tool("echo", args);
    co_await first->stop(std::chrono::milliseconds(100));
    first.reset();
    rt::HttpServerOptions same_port;
    same_port.port = port;
    rt::HttpServer second(executor, same_port);
    omcp::mount_streamable_http(second, server);
    (void)second.start();
    const std::exception_ptr refused = co_await failure_of(session.call_tool("echo", args));
    EXPECT_THROW(rethrow(refused), rt::ConnectionError);
    EXPECT_EQ(rt::error_text(refused).rfind("Tool call 'echo' failed on s: ", 0), 0u)
        << rt::error_text(refused);
    omcp::CallToolResult echoed = co_await session.call_tool("echo", args);
    EXPECT_EQ(std::get<omcp::TextContent>(echoed.content.at(0)).text, "Echo: before");
    co_await session.disconnect();
    co_await second.stop(std::chrono::milliseconds(100));
  });
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Connection lost for s, marking for reconnection"));
  EXPECT_EQ(logs.count(rt::logging::INFO, "Reconnecting session for s"), 1);
}

// A child that writes garbage and never answers: the line is skipped, the handshake waits (within the
// session's 60-second time-out), and the caller's cancellation ends it, child reaped.
TEST(McpPersistentSession, GarbageOnStdoutIsSkippedAndTheCallersBoundEndsTheHandshake) {
  PersistentMCPSession session(
      "s", rt::Map{{"command", "/bin/sh"},
                   {"args", rt::Value(rt::List{"-c", "echo 'not json'; cat >/dev/null"})}});
  run([&]() -> rt::Awaitable<void> {
    rt::Task<void> init = rt::spawn(session.initialize());
    // No event tells when the child is up; it takes a few turns of the loop.
    while (!session.connection_manager->transport() || !session.connection_manager->transport()->ctx)
      co_await rt::sleep(0.01);
    auto child =
        std::dynamic_pointer_cast<omcp::StdioTransport>(session.connection_manager->transport()->ctx);
    co_await rt::sleep(0.2);  // the handshake waits
    EXPECT_FALSE(init.done());
    init.cancel();
    const std::exception_ptr cancelled = co_await failure_of(init.wait());
    EXPECT_TRUE(rt::is_cancellation(cancelled)) << rt::error_text(cancelled);
    EXPECT_FALSE(session.is_initialized());
    EXPECT_EQ(child->pid(), -1);  // stopped and reaped before the cancellation reached us
  });
}

}  // namespace

// A stdio server in a few lines of shell: it answers the handshake, lists "hang" and "echo", answers
// "echo" with "pong", and does `on_hang` for a call of "hang" (its id in $id; a process it leaves
// running in $busy is stopped by the next line the client sends, the cancel or the next call, so
// that it cannot crowd out the answer to that call). It starts no program per line, so it answers
// at once on a loaded machine too.
rt::Map shell_server(const std::string& on_hang, rt::Value request_timeout) {
  const std::string script = R"sh(
busy=
while IFS= read -r line; do
  if [ -n "$busy" ]; then kill "$busy"; busy=; fi
  case "$line" in
    '{"jsonrpc":"2.0","id":'*) id=${line#'{"jsonrpc":"2.0","id":'}; id=${id%%,*};;
    *) id=;;
  esac
  case "$line" in
    *'"method":"initialize"'*)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"sh","version":"1"}}}\n' "$id";;
    *'"method":"tools/list"'*)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"tools":[{"name":"hang","inputSchema":{"type":"object"}},{"name":"echo","inputSchema":{"type":"object"}}]}}\n' "$id";;
    *'"name":"hang"'*)
      )sh" + on_hang + R"sh(;;
    *'"name":"echo"'*)
      printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"pong"}]}}\n' "$id";;
  esac
done
)sh";
  return rt::Map{{"command", "/bin/sh"},
                 {"args", rt::Value(rt::List{"-c", script})},
                 {"request_timeout", std::move(request_timeout)}};
}

// A call the server never answers, answers under another id, or answers with a line the transport
// has to drop: the first ones fail after the configured bound, a dropped answer at once (the bound
// is too long to be what ends it); the session stays usable either way. The bound is the session's,
// for the handshake and the "echo" after the call as well: long enough for them, which are
// answered at once, and only the call's can run out.
TEST(McpPersistentSession, ACallWithoutAUsableAnswerFailsAndTheSessionGoesOn) {
  struct Case {
    std::string name;
    std::string on_hang;
    double request_timeout;
    std::string error;  // what the failure starts with
  };
  const std::string timed_out =
      "Tool call 'hang' failed on s: Timed out while waiting for response to tools/call. Waited 2 seconds.";
  const std::vector<Case> cases{
      {"never answered", ":", 2, timed_out},
      {"answered under another id",
       R"sh(printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[]}}\n' "$((id + 100))")sh", 2, timed_out},
      {"notifications for ever, never the answer",
       R"sh(( while printf '%s\n' '{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"busy"}}'; do :; done ) & busy=$!)sh",
       2, timed_out},
      {"an answer over the line limit",
       R"sh(printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"' "$id"; head -c 17000000 /dev/zero | tr '\0' a; printf '"}]}}\n')sh",
       600, "Tool call 'hang' failed on s: The response to tools/call was lost: Line of "},
      {"an answer that is not a message", R"sh(printf '{"jsonrpc":"2.0","id":%s,"result":"done"}\n' "$id")sh",
       600, "Tool call 'hang' failed on s: The response to tools/call was lost: Invalid JSON-RPC message"},
  };
  for (const Case& c : cases) {
    PersistentMCPSession session("s", shell_server(c.on_hang, rt::Value(c.request_timeout)));
    run([&]() -> rt::Awaitable<void> {
      co_await session.initialize();
      // Bounded only so that a regression fails here rather than hanging the suite.
      rt::Awaitable<omcp::CallToolResult> call = session.call_tool("hang", rt::Map{});
      const std::exception_ptr failure = co_await failure_of(rt::wait_for(std::move(call), 20.0));
      EXPECT_THROW(rethrow(failure), rt::ConnectionError) << c.name;
      EXPECT_EQ(rt::error_text(failure).rfind(c.error, 0), 0u) << c.name << ": " << rt::error_text(failure);
      EXPECT_TRUE(session.is_initialized()) << c.name;
      omcp::CallToolResult echoed = co_await session.call_tool("echo", rt::Map{});
      EXPECT_EQ(std::get<omcp::TextContent>(echoed.content.at(0)).text, "pong") << c.name;
      co_await session.disconnect();
    });
  }
}

// A "request_timeout" that is not a positive number of seconds fails the initialisation before
// anything connects, naming the server and the key.
TEST(McpPersistentSession, ARequestTimeoutMustBeAPositiveNumberOfSeconds) {
  FakeServers fakes;
  fakes["s"].server = ornil::testing::make_test_server();
  const std::string positive = "MCP server 's': \"request_timeout\" must be a positive number of seconds";
  const std::vector<std::pair<rt::Value, std::string>> cases{
      {rt::Value("60"), "MCP server 's': \"request_timeout\" must be a number of seconds, got str"},
      {rt::Value(true), "MCP server 's': \"request_timeout\" must be a number of seconds, got bool"},
      {rt::Value(0), positive},
      {rt::Value(-1.5), positive},
      {rt::Value(std::nan("")), positive},
  };
  for (const auto& [value, error] : cases) {
    PersistentMCPSession session("s", fake_entry({{"request_timeout", value}}));
    std::exception_ptr failure;
    run([&]() -> rt::Awaitable<void> { failure = co_await failure_of(session.initialize()); });
    EXPECT_EQ(rt::error_text(failure), "Failed to initialize MCP session for s: " + error);
  }
  EXPECT_EQ(fakes["s"].connects, 0);
}
