// The session pool over fake transports: a table initialised in order with one failing server, one
// session per name, the tool collection, closing, cancellation and destruction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/mcp/client/session_pool.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/fake_servers.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"

namespace {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
using ornil::testing::fake_entry;
using ornil::testing::fake_table;
using ornil::testing::FakeServers;
using ornil::testing::names_of;
using ornil::testing::run;
using ornil::testing::Step;
using ornil_agents::mcp::client::MCPSessionPool;
using ornil_agents::mcp::client::SessionPtr;

// A server offering the tools named.
std::shared_ptr<omcp::McpServer> server_offering(const std::vector<std::string>& tools) {
  omcp::Implementation info;
  info.name = "fake";
  info.version = "1";
  auto server = std::make_shared<omcp::McpServer>(info);
  // Every tool gets the same handler. The tests here list tools and never call them, so only the
  // names and their order matter.
  for (const auto& name : tools)
    server->add_tool(ornil::testing::make_tool(name, name, rt::Map{}),
                     [](rt::Map) -> rt::Awaitable<omcp::ToolReturn> { co_return rt::Value("ok"); });
  return server;
}

// The failing server stands in the middle, so the test can tell stopping at the first error from
// trying the whole table and raising afterwards.
TEST(McpSessionPool, OneFailingServerFailsTheTableAfterEveryServerWasTried) {
  FakeServers fakes;
  fakes["a"].server = server_offering({"a1"});
  fakes["b"].steps = {Step::refuse};
  fakes["c"].server = server_offering({"c1"});
  ornil::testing::McpClientLogs logs;
  MCPSessionPool pool;
  // Held outside the coroutine so that both the type and the text of the one exception can be
  // checked once run has returned.
  std::exception_ptr raised;
  run([&]() -> rt::Awaitable<void> {
    const std::vector<std::string> servers_abc{"a", "b", "c"};
    raised = co_await ornil::testing::failure_of(pool.initialize_all_sessions(fake_table(servers_abc)));
  });
  EXPECT_THROW(ornil::testing::rethrow(raised), rt::ConnectionError);  // the session's own error
  const std::string failure = rt::error_text(raised);
  EXPECT_EQ(failure,
            "Failed to initialize MCP session for b: Failed to establish connection to b after 1 attempts: "
            "b refused attempt 1");
  // ASSERT rather than EXPECT: if c was never tried, the test stops here instead of indexing an
  // empty list below.
  ASSERT_EQ(fakes["c"].connect_times.size(), 1u);
  // Strictly rising connect times show that servers are opened one after another in table order,
  // not side by side.
  EXPECT_LT(fakes["a"].connect_times.at(0), fakes["b"].connect_times.at(0));
  EXPECT_LT(fakes["b"].connect_times.at(0), fakes["c"].connect_times.at(0));
  EXPECT_EQ(*fakes["a"].closes, 1);
  EXPECT_EQ(*fakes["c"].closes, 1);  // tried after b, stored, then closed with the rest
  // The failure leaves the pool as if it had never been initialised: no sessions stored and the
  // flag unset, even though a and c had connected.
  EXPECT_EQ(pool.session_count(), 0u);
  EXPECT_FALSE(pool.is_initialized());
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Session created and cached for c"));
  EXPECT_TRUE(logs.has(rt::logging::ERROR, "Failed to initialize session pool: " + failure));
  EXPECT_TRUE(logs.has(rt::logging::INFO, "All sessions closed and pool cleared"));
}

TEST(McpSessionPool, AnInitialisedPoolIgnoresLaterTables) {
  FakeServers fakes;
  fakes["a"].server = server_offering({"a1", "a2"});
  fakes["b"].server = server_offering({"b1", "b2", "b3"});
  fakes["c"].server = server_offering({});
  ornil::testing::McpClientLogs logs;
  MCPSessionPool pool;
  run([&]() -> rt::Awaitable<void> {
    rt::Map none;
    // An empty table also counts as initialisation. The close that follows is therefore needed,
    // since otherwise the real table would be ignored like the one with d further down.
    co_await pool.initialize_all_sessions(none);
    EXPECT_TRUE(pool.is_initialized());
    co_await pool.close_all_sessions();
    const std::vector<std::string> servers_abc{"a", "b", "c"};
    co_await pool.initialize_all_sessions(fake_table(servers_abc));
    const std::vector<std::string> servers_abcd{"a", "b", "c", "d"};
    // The table now names d, but the pool is already initialised, so the call only logs at debug
    // level and d is never connected.
    co_await pool.initialize_all_sessions(fake_table(servers_abcd));
    EXPECT_EQ(pool.session_count(), 3u);
    EXPECT_EQ(pool.active_sessions(), (std::vector<std::string>{"a", "b", "c"}));
    const std::vector<omcp::Tool> tools = co_await pool.get_all_tools();
    // Tools come in table order and, within a server, in the order it offers them: 2 from a, 3
    // from b and 0 from c give the total of 5 logged below.
    EXPECT_EQ(names_of(tools), (std::vector<std::string>{"a1", "a2", "b1", "b2", "b3"}));
    co_await pool.close_all_sessions();
    // Closing an already empty pool is allowed and still logs its line. With the close after the
    // empty table and the one just above, that makes the 3 counted below.
    co_await pool.close_all_sessions();
  });
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Session pool initialized (no servers configured)"));
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Session pool initialized with 3 active sessions"));
  EXPECT_EQ(logs.count(rt::logging::DEBUG, "Session pool already initialized"), 1);
  EXPECT_TRUE(logs.has(rt::logging::DEBUG, "Added 0 tools from c"));
  EXPECT_TRUE(logs.has(rt::logging::DEBUG, "Total tools available: 5"));
  EXPECT_EQ(logs.count(rt::logging::INFO, "Closing all sessions in pool"), 3);
  EXPECT_EQ(fakes["d"].connects, 0);
}

TEST(McpSessionPool, TwoCallersForOneServerGetOneSession) {
  FakeServers fakes;
  fakes["s"].server = server_offering({"t"});
  ornil::testing::McpClientLogs logs;
  MCPSessionPool pool;
  run([&]() -> rt::Awaitable<void> {
    // Both tasks are spawned before either is awaited, so neither caller can rely on the other
    // having finished first.
    rt::Task<SessionPtr> first = rt::spawn(pool.get_or_create_session("s", fake_entry()));
    rt::Task<SessionPtr> second = rt::spawn(pool.get_or_create_session("s", fake_entry()));
    SessionPtr a = co_await first.wait();
    SessionPtr b = co_await second.wait();
    // Equality of the pointers means one shared session, not two alike; the single connect checked
    // after the run confirms it.
    EXPECT_EQ(a, b);
    EXPECT_EQ(pool.get_session("s"), a);
    co_await pool.close_all_sessions();
  });
  EXPECT_EQ(fakes["s"].connects, 1);
  EXPECT_TRUE(logs.has(rt::logging::DEBUG, "Reusing existing session for s"));
}

TEST(McpSessionPool, ToolsOfAFailingServerAreLeftOut) {
  FakeServers fakes;
  fakes["a"].server = server_offering({"a1"});
  // The steps are used up one per connection: the first serves b during initialisation, the second
  // refuses it when listing the tools forces a reconnect.
  fakes["b"].steps = {Step::serve, Step::refuse};
  fakes["b"].server = server_offering({"b1"});
  ornil::testing::McpClientLogs logs;
  MCPSessionPool pool;
  run([&]() -> rt::Awaitable<void> {
    const std::vector<std::string> servers_ab{"a", "b"};
    co_await pool.initialize_all_sessions(fake_table(servers_ab));
    co_await fakes["b"].server_ends.at(0)->close();  // b must reconnect to list, and cannot
    // The two views differ on purpose here: active_sessions leaves out b, whose connection has
    // ended, while session_count still includes its stored entry.
    EXPECT_EQ(pool.active_sessions(), std::vector<std::string>{"a"});
    EXPECT_EQ(pool.session_count(), 2u);
    const std::vector<omcp::Tool> tools = co_await pool.get_all_tools();
    // A server that cannot be listed costs only its own tools; the call itself succeeds and the
    // failure becomes the warning checked below.
    EXPECT_EQ(names_of(tools), std::vector<std::string>{"a1"});
    co_await pool.close_all_sessions();
  });
  // The two numbers in the message count different things. "1 attempts" is the tries of this
  // reconnect, while "attempt 2" is the fake's running number, which includes the connection made
  // at initialisation.
  EXPECT_EQ(
      logs.count(rt::logging::WARNING,
                 "Failed to get tools from b: Failed to initialize MCP session for b: Failed to establish "
                 "connection to b after 1 attempts: b refused attempt 2"),
      1);
}

TEST(McpSessionPool, CloseSessionRemovesTheEntryOnly) {
  FakeServers fakes;
  fakes["s"].server = server_offering({"t"});
  ornil::testing::McpClientLogs logs;
  MCPSessionPool pool;
  run([&]() -> rt::Awaitable<void> {
    const std::vector<std::string> servers_s{"s"};
    co_await pool.initialize_all_sessions(fake_table(servers_s));
    // An unknown name is ignored without a log line. The second close of s below is the same case,
    // which is why its messages are counted exactly once.
    co_await pool.close_session("unknown");
    co_await pool.close_session("s");
    co_await pool.close_session("s");
  });
  EXPECT_EQ(pool.session_count(), 0u);
  // Removing the last session does not reset the flag, unlike close_all_sessions. The pool is then
  // empty but still initialised.
  EXPECT_TRUE(pool.is_initialized());
  EXPECT_EQ(*fakes["s"].closes, 1);
  EXPECT_EQ(logs.count(rt::logging::INFO, "Closing session for s"), 1);
  EXPECT_EQ(logs.count(rt::logging::INFO, "Session s removed from pool"), 1);
  EXPECT_FALSE(logs.mentions("unknown"));
  // get_session only looks up and never connects, so a name that was closed raises KeyError
  // instead of being opened again.
  try {
    (void)pool.get_session("s");
    ADD_FAILURE() << "a closed session was handed out";
  } catch (const rt::KeyError& e) {
    EXPECT_EQ(e.message(), "Session 's' not found");
  }
}

TEST(McpSessionPool, ACancelledInitialisationKeepsWhatWasStoredAndClosesWhatWasOpening) {
  FakeServers fakes;
  fakes["a"].server = server_offering({"a1"});
  // The first connection to b hangs so that there is a moment to cancel in; the second serves the
  // retry.
  fakes["b"].steps = {Step::hang, Step::serve};
  fakes["b"].server = server_offering({"b1"});
  MCPSessionPool pool;
  run([&]() -> rt::Awaitable<void> {
    rt::Task<void> init = rt::spawn(pool.initialize_all_sessions(fake_table({"a", "b"})));
    // Servers are opened in order, so once b is connecting, a is already stored. Cancelling before
    // this point could catch the pool with nothing in it.
    co_await fakes["b"].connecting.wait();
    init.cancel();
    (void)co_await ornil::testing::error_of(init.wait());
    EXPECT_EQ(*fakes["b"].closes, 1);  // b's half-open connection did not outlive the cancellation
    // Cancellation differs from a server's failure: a stays stored instead of being closed with
    // the rest.
    EXPECT_EQ(pool.session_count(), 1u);
    // The flag must still be unset, or the second initialisation below would be ignored as a later
    // table.
    EXPECT_FALSE(pool.is_initialized());
    const std::vector<std::string> servers_ab{"a", "b"};
    co_await pool.initialize_all_sessions(fake_table(servers_ab));
    EXPECT_EQ(pool.active_sessions(), (std::vector<std::string>{"a", "b"}));
    co_await pool.close_all_sessions();
  });
  // The retry reused the stored session of a, hence 1 connect, while b needed 2: the cancelled one
  // and the one that served.
  EXPECT_EQ(fakes["a"].connects, 1);
  EXPECT_EQ(fakes["b"].connects, 2);
}

TEST(McpSessionPool, AnEntryThatIsNotAMapIsThatServersFailure) {
  FakeServers fakes;
  fakes["a"].server = server_offering({"a1"});
  MCPSessionPool pool;
  rt::Map servers = fake_table({"a"});
  // A bare string stands where the entry's map belongs. It is added after a, so a has been opened
  // by the time it is reached.
  servers.set("b", "http://h/mcp");
  std::string failure;
  run([&]() -> rt::Awaitable<void> {
    failure = co_await ornil::testing::error_of(pool.initialize_all_sessions(servers));
  });
  EXPECT_EQ(failure, "The configuration of MCP server 'b' must be a map, got str");
  // The malformed entry is not rejected up front: a was connected first, and the failure then
  // emptied the pool as a refused connection would.
  EXPECT_EQ(fakes["a"].connects, 1);
  EXPECT_EQ(pool.session_count(), 0u);
}

TEST(McpSessionPool, DestroyingThePoolClosesItsConnections) {
  FakeServers fakes;
  fakes["s"].server = server_offering({"t"});
  run([&]() -> rt::Awaitable<void> {
    // Held by pointer so that the pool can be destroyed inside the coroutine, while there is still
    // a running loop to finish the closing.
    auto pool = std::make_unique<MCPSessionPool>();
    const std::vector<std::string> servers_s{"s"};
    co_await pool->initialize_all_sessions(fake_table(servers_s));
    // A destructor cannot await, so the connection may still be open when reset returns. The next
    // line waits for the close before the count is checked.
    pool.reset();
    co_await ornil::testing::closed_by_itself(fakes["s"]);
  });
  EXPECT_EQ(*fakes["s"].closes, 1);
}

}  // namespace
