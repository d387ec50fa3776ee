// The MCP client facade over fake transports serving our McpServer: initialising once, failing and
// being cancelled, cleaning up (also what a cancelled initialisation left in the pool), the session,
// tool-call and counting operations, and finding a resource's server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ornil_agents/mcp/client/base_mcp_client.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/fake_servers.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"

namespace {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
using ornil::testing::fake_table;
using ornil::testing::FakeServers;
using ornil::testing::McpClientLogs;
using ornil::testing::names_of;
using ornil::testing::run;
using ornil::testing::Step;
using ornil_agents::mcp::client::BaseMCPClient;
namespace logging = ornil::rt::logging;

// Builds an in-process server whose tools each answer with their own name, so "a1" returns "a1
// ran" and a test can tell which tool was reached. The name is captured by value because the
// handler runs long after the loop variable is gone.
std::shared_ptr<omcp::McpServer> server_with(const std::vector<std::string>& tools) {
  omcp::Implementation info;
  info.name = "fake";
  info.version = "1";
  auto server = std::make_shared<omcp::McpServer>(info);
  for (const auto& name : tools)
    server->add_tool(
        ornil::testing::make_tool(name, name, rt::Map{}),
        [name](rt::Map) -> rt::Awaitable<omcp::ToolReturn> { co_return rt::Value(name + " ran"); });
  return server;
}

// Joins the text blocks in order and skips blocks of other kinds; a result without text gives an
// empty string.
std::string text_of(const omcp::CallToolResult& result) {
  std::string out;
  for (const auto& block : result.content)
    if (const auto* text = std::get_if<omcp::TextContent>(&block)) out += text->text;
  return out;
}

TEST(McpClientFacade, InitialisesOnceForConcurrentCallersAndAgainAfterCleanup) {
  FakeServers fakes;
  fakes["a"].server = server_with({"a1", "a2"});
  fakes["b"].server = server_with({"b1"});
  McpClientLogs logs;
  auto client = std::make_shared<BaseMCPClient>(fake_table({"a", "b"}));
  run([&]() -> rt::Awaitable<void> {
    EXPECT_EQ(client->get_session_count(), 0u);  // nothing connects before the first initialisation
    EXPECT_TRUE(client->active_sessions().empty());
    // Both tasks are spawned before either is awaited, so the second caller arrives while the
    // first is still initialising. It has to wait and then find the work done, which the
    // "post-lock" message below shows.
    rt::Task<void> first = rt::spawn(client->initialize());
    rt::Task<void> second = rt::spawn(client->initialize());
    co_await first.wait();
    co_await second.wait();
    EXPECT_TRUE(client->is_initialized());
    // One connection per server for two callers: the second initialisation opened nothing.
    EXPECT_EQ(fakes["a"].connects, 1);
    EXPECT_EQ(fakes["b"].connects, 1);
    EXPECT_TRUE(logs.has(logging::DEBUG, "BaseMCPClient already initialized (post-lock), skipping"));
    EXPECT_TRUE(logs.has(logging::INFO, "Initializing BaseMCPClient with 2 MCP servers"));
    // Two tools from a and one from b make the 3.
    EXPECT_TRUE(
        logs.has(logging::INFO, "BaseMCPClient initialization complete: 3 tools cached from 2 sessions"));

    const std::vector<std::string> every_tool{"a1", "a2", "b1"};
    const std::vector<std::string> b_tools{"b1"};
    std::vector<omcp::Tool> all = co_await client->get_raw_mcp_tools();
    EXPECT_EQ(names_of(all), every_tool);
    all.clear();  // the caller's own list
    // An empty server name means the same as no name: the tools of every server. That the list is
    // whole again shows that clearing the first copy left the cache alone.
    std::vector<omcp::Tool> again = co_await client->get_raw_mcp_tools("");
    EXPECT_EQ(names_of(again), every_tool);
    std::vector<omcp::Tool> of_b = co_await client->get_raw_mcp_tools("b");
    EXPECT_EQ(names_of(of_b), b_tools);
    EXPECT_EQ(client->active_sessions().size(), 2u);

    // This skip message lacks "post-lock": a call made after initialisation has finished returns
    // by an earlier check than the concurrent caller did.
    co_await client->initialize();
    EXPECT_TRUE(logs.has(logging::DEBUG, "BaseMCPClient already initialized, skipping"));
    co_await client->cleanup();
    // The second clean-up must do nothing. The close counts stay at 1, the success line appears
    // once, and a debug line tells of the skip.
    co_await client->cleanup();
    EXPECT_EQ(*fakes["a"].closes, 1);
    EXPECT_EQ(*fakes["b"].closes, 1);
    EXPECT_EQ(logs.count(logging::INFO, "BaseMCPClient cleanup completed successfully"), 1);
    EXPECT_TRUE(logs.has(logging::DEBUG, "BaseMCPClient cleanup called but not initialized, skipping"));
    EXPECT_FALSE(client->is_initialized());
    EXPECT_EQ(client->get_tools_count(), 0u);

    co_await client->initialize();  // new sessions, new connections
    // The counter runs on across initialisations, so 2 means one new connection after the
    // clean-up.
    EXPECT_EQ(fakes["a"].connects, 2);
    EXPECT_EQ(client->get_tools_count(), 3u);
    co_await client->cleanup();
  });
}

// Having no servers is a valid set-up. Listing the tools initialises the client lazily, and both
// client and pool then count as initialised, so zero sessions must not be taken for "not yet
// initialised".
TEST(McpClientFacade, AnEmptyTableInitialisesWithoutSessions) {
  McpClientLogs logs;
  auto client = std::make_shared<BaseMCPClient>(rt::Value(rt::Map{}));
  run([&]() -> rt::Awaitable<void> {
    EXPECT_TRUE((co_await client->get_raw_mcp_tools()).empty());
    EXPECT_TRUE(client->is_initialized());
    EXPECT_TRUE(client->session_pool.is_initialized());
  });
  EXPECT_TRUE(logs.has(logging::INFO, "Initializing BaseMCPClient with 0 MCP servers"));
  EXPECT_TRUE(
      logs.has(logging::INFO, "BaseMCPClient initialization complete: 0 tools cached from 0 sessions"));
}

TEST(McpClientFacade, AFailedInitialisationIsLoggedCleanedUpAndRaisedAsItCame) {
  FakeServers fakes;
  fakes["a"].server = server_with({"a1"});
  // Server a can connect and b refuses, so the failure comes with one server already usable; the
  // zero session count below shows that nothing of it is kept.
  fakes["b"].steps = {Step::refuse};
  McpClientLogs logs;
  auto client = std::make_shared<BaseMCPClient>(fake_table({"a", "b"}));
  run([&]() -> rt::Awaitable<void> {
    // The failure comes back as an exception pointer, so its type and its full text can both be
    // checked on the same object.
    const std::exception_ptr failure = co_await ornil::testing::failure_of(client->initialize());
    EXPECT_THROW(ornil::testing::rethrow(failure), rt::ConnectionError);
    EXPECT_EQ(rt::error_text(failure),
              "Failed to initialize MCP session for b: Failed to establish connection to b after 1 attempts: "
              "b refused attempt 1");
    EXPECT_FALSE(client->is_initialized());
    EXPECT_EQ(client->get_session_count(), 0u);
    // A call's lazy initialisation tries again and raises its error; the call logs nothing of its own.
    const std::exception_ptr call =
        co_await ornil::testing::failure_of(client->call_tool("a", "a1", rt::Map{}));
    // The lazy path keeps the error type as well, so a caller of call_tool sees the connection
    // failure itself.
    EXPECT_THROW(ornil::testing::rethrow(call), rt::ConnectionError);
    // "After 1 attempts" counts the tries within one initialisation, while "attempt 2" comes from
    // the fake server, which counts on from the first initialisation.
    EXPECT_EQ(rt::error_text(call),
              "Failed to initialize MCP session for b: Failed to establish connection to b after 1 attempts: "
              "b refused attempt 2");
  });
  EXPECT_EQ(fakes["a"].connects, 2);  // each attempt tries every server again
  EXPECT_EQ(fakes["b"].connects, 2);
  bool traced = false;
  // Looks for the failure record by its prefix and requires ERROR level with the exception
  // attached. The flag is overwritten at each match, so the last matching record decides.
  for (const auto& record : logs.handler().records())
    if (record.get_message().rfind("Failed to initialize BaseMCPClient: ", 0) == 0)
      traced = record.levelno == logging::ERROR && record.exc_info != nullptr;
  EXPECT_TRUE(traced);
  EXPECT_TRUE(logs.has(logging::DEBUG, "BaseMCPClient cleanup called but not initialized, skipping"));
  EXPECT_FALSE(logs.mentions("Failed to call tool"));
}

// A cancelled initialisation logs nothing and cleans nothing up itself; the sessions it left in the
// pool are closed by the next cleanup, though the client never became initialised.
TEST(McpClientFacade, CleanupClosesWhatACancelledInitialisationLeftInThePool) {
  FakeServers fakes;
  fakes["a"].server = server_with({"a1"});
  // A connection that hangs keeps the initialisation in flight for as long as the test needs.
  fakes["b"].steps = {Step::hang};
  McpClientLogs logs;
  auto client = std::make_shared<BaseMCPClient>(fake_table({"a", "b"}));
  run([&]() -> rt::Awaitable<void> {
    rt::Task<void> init = rt::spawn(client->initialize());
    // Waiting until b is connecting fixes the moment of the cancel: a's session is already in the
    // pool. An earlier cancel could leave nothing there to clean up.
    co_await fakes["b"].connecting.wait();
    init.cancel();
    // A non-empty error text shows that the task ended by an error and did not complete normally.
    EXPECT_FALSE((co_await ornil::testing::error_of(init.wait())).empty());
    EXPECT_FALSE(client->is_initialized());
    EXPECT_EQ(client->get_session_count(), 1u);  // a's session, stored before b hung
    // Still open after the cancel; only the explicit clean-up below closes it.
    EXPECT_EQ(*fakes["a"].closes, 0);
    co_await client->cleanup();
    EXPECT_EQ(*fakes["a"].closes, 1);
    EXPECT_EQ(client->get_session_count(), 0u);
  });
  EXPECT_FALSE(logs.mentions("Failed to initialize BaseMCPClient"));
  EXPECT_TRUE(logs.has(logging::INFO, "Cleaning up BaseMCPClient resources"));
  // The client was never initialised, so a clean-up that looked only at that flag would skip and
  // leave a's session open. What the pool holds has to count too.
  EXPECT_FALSE(logs.has(logging::DEBUG, "BaseMCPClient cleanup called but not initialized, skipping"));
}

TEST(McpClientFacade, ACancelledCleanupStillResetsTheClient) {
  FakeServers fakes;
  fakes["a"].server = server_with({"a1"});
  auto client = std::make_shared<BaseMCPClient>(fake_table({"a"}));
  run([&]() -> rt::Awaitable<void> {
    co_await client->initialize();
    // Run as a task of its own so that it can be cancelled midway.
    rt::Task<void> cleanup = rt::spawn(client->cleanup());
    co_await rt::sleep(0);  // one turn: the clean-up is closing the sessions now
    cleanup.cancel();
    EXPECT_FALSE((co_await ornil::testing::error_of(cleanup.wait())).empty());
    // The cancellation has to reach the awaiting caller and not be swallowed, while the state is
    // reset all the same: the flag is down and the tool cache empty.
    EXPECT_TRUE(cleanup.cancelled());
    EXPECT_FALSE(client->is_initialized());
    EXPECT_EQ(client->get_tools_count(), 0u);
  });
}

TEST(McpClientFacade, CallsReachTheNamedServersSessionAndFailuresAreLoggedOnce) {
  FakeServers fakes;
  fakes["a"].server = server_with({"a1"});
  fakes["t"].server = ornil::testing::make_test_server();
  McpClientLogs logs;
  auto client = std::make_shared<BaseMCPClient>(fake_table({"a", "t"}));
  run([&]() -> rt::Awaitable<void> {
    // The first call initialises the client.
    EXPECT_EQ(text_of(co_await client->call_tool("a", "a1", rt::Map{})), "a1 ran");
    EXPECT_TRUE(client->is_initialized());
    EXPECT_EQ((co_await client->get_session("t"))->server_name, "t");

    omcp::CallToolResult failed = co_await client->call_tool("t", "fail", rt::Map{});
    // The error flag is optional, and an absent one is read as success.
    EXPECT_TRUE(failed.is_error.value_or(false));  // a tool's own failure is a result

    try {
      (void)co_await client->call_tool("t", "missing", rt::Map{});
      ADD_FAILURE() << "an unknown tool answered";
    } catch (const rt::ConnectionError& e) {
      // The logged line ends with the text of the exception the caller receives, and the count of
      // 1 rules out a second report of the same failure.
      EXPECT_EQ(
          logs.count(logging::ERROR, "Failed to call tool 'missing' on server 't': " + std::string(e.what())),
          1);
    }
    try {
      (void)co_await client->call_tool("nowhere", "a1", rt::Map{});
      ADD_FAILURE() << "an unknown server answered";
    } catch (const rt::KeyError& e) {
      // The expected text is built through KeyError itself, so the check holds whatever form that
      // class gives its message.
      EXPECT_STREQ(e.what(), rt::KeyError("Session 'nowhere' not found").what());
    }
    try {
      (void)co_await client->read_resource("nowhere", "demo://x");
      ADD_FAILURE() << "an unknown server was read";
    } catch (const rt::KeyError&) {
    }
    // One line from call_tool and one from read_resource, so an unknown server is reported once
    // per request.
    EXPECT_EQ(logs.count(logging::ERROR, "Server 'nowhere' not found in configuration"), 2);
    co_await client->cleanup();
  });
}

TEST(McpClientFacade, CountsAndRawListingsNeverRaiseForAName) {
  FakeServers fakes;
  fakes["a"].server = server_with({"a1", "a2"});
  fakes["b"].server = server_with({"b1"});
  McpClientLogs logs;
  auto client = std::make_shared<BaseMCPClient>(fake_table({"a", "b"}));
  // This is a plain call outside the event loop: it answers 0 from what is cached and does not
  // start an initialisation.
  EXPECT_EQ(client->get_tools_count("a"), 0u);  // not initialised yet
  run([&]() -> rt::Awaitable<void> {
    // A fresh client initialises first, then finds no such server.
    EXPECT_TRUE((co_await client->get_raw_mcp_tools("nowhere")).empty());
    EXPECT_TRUE(client->is_initialized());
    EXPECT_TRUE(logs.has(logging::WARNING, "Server 'nowhere' not found in configuration"));
    EXPECT_EQ(client->get_tools_count(), 3u);
    EXPECT_EQ(client->get_tools_count(""), 3u);
    EXPECT_EQ(client->get_tools_count("a"), 2u);
    // Taken just before the call, so the warning that get_raw_mcp_tools logged for the same name
    // does not count. The two methods differ here: the listing warns, the count stays silent.
    const size_t lines = logs.messages().size();
    EXPECT_EQ(client->get_tools_count("nowhere"), 0u);
    EXPECT_EQ(logs.messages().size(), lines);  // silently
    co_await client->cleanup();
  });
}

TEST(McpClientFacade, AResourceGoesToItsAnnotatedServerElseTheFirst) {
  struct Case {
    const char* label;
    std::vector<std::string> servers;
    // Three states matter: absent, present but empty, and a server name.
    std::optional<std::string> annotated;
    std::string expected;  // the server, or the error text
    // The full list of warnings in order; empty means that none may be logged.
    std::vector<std::string> warnings;
  };
  const std::string uri = "demo://resource/1";
  // With servers a and b, annotation "b" is taken as it is. Annotation "c" is not configured, so
  // the choice falls back to the first server, a, with one warning for the unknown name and one
  // for defaulting among several. With a single server the default needs no warning. With no
  // servers even an annotation cannot help, and the call throws.
  const Case cases[] = {
      {"annotated and configured, among several", {"a", "b"}, "b", "b", {}},
      {"annotated with an unconfigured server",
       {"a", "b"},
       "c",
       "a",
       {"Resource annotation requested server 'c' which is not configured; falling back",
        "Multiple MCP servers configured but resource provided no annotation; defaulting to first server "
        "'a'"}},
      {"one server, no annotation", {"a"}, std::nullopt, "a", {}},
      {"an empty annotation counts as none", {"a"}, "", "a", {}},
      {"no servers",
       {},
       "a",
       "Failed to determine server for resource demo://resource/1: No MCP servers configured; cannot resolve "
       "server for resource",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh capture for each case, so warnings of an earlier case are not counted again.
    McpClientLogs logs;
    // The choice is made from the configured table alone: no event loop runs here and nothing
    // connects.
    BaseMCPClient client(fake_table(c.servers));
    omcp::MCPResource resource;
    resource.uri = uri;
    // The annotations are created only when the case has a value, so nullopt leaves the resource
    // without any, while "" gives it annotations with an empty server name.
    if (c.annotated) {
      resource.annotations.emplace();
      resource.annotations->server = c.annotated;
    }
    // Takes either the chosen server or the error text, so one expected field serves both
    // outcomes.
    std::string got;
    try {
      got = client._determine_server_name_for_resource(resource);
    } catch (const rt::ValueError& e) {
      got = e.what();
      // The error wraps the one that stopped the search, and the same full text must also have
      // been logged.
      EXPECT_NE(e.cause(), nullptr);
      EXPECT_TRUE(logs.has(logging::ERROR, got));
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(logs.messages(logging::WARNING), c.warnings);
  }
}

}  // namespace
