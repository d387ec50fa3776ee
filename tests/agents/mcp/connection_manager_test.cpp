// The connection manager over fake transports: its retry run, what start() raises, stop() with its
// grace, and a connection that ends, is cancelled or outlives its loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ornil_agents/mcp/client/connection_manager.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/mcp/fake_servers.hpp"
#include "tests/agents/mcp/mcp_client_test_support.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"

namespace {

namespace rt = ornil::rt;
namespace omcp = ornil::mcp;
using ornil::testing::fake_entry;
using ornil::testing::FakeServers;
using ornil::testing::run;
using ornil::testing::Step;
using ornil_agents::mcp::client::MCPConnectionManager;

// Positive when `b` is the later time.
double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// start() raises an error of `type` whose message is `message`.
void expect_start_fails(MCPConnectionManager& manager, std::string_view type, const std::string& message) {
  run([&]() -> rt::Awaitable<void> {
    try {
      (void)co_await manager.start();
      // Reached only when start() returns; the message tells which case of a table it was.
      ADD_FAILURE() << message;
    } catch (const rt::Error& e) {
      // The type is compared by name, so one table can mix ValueError, TypeError and
      // ConnectionError rows. An exception that is no rt::Error is not caught here.
      EXPECT_EQ(e.type_name(), type) << message;
      EXPECT_EQ(e.message(), message);
    }
  });
}

// Makes stop()'s grace short for one test.
class ShortGrace {
 public:
  // The grace is a static shared by all managers, so the old value is kept for the destructor to
  // put back, also when a test leaves early.
  explicit ShortGrace(double seconds) : saved_(MCPConnectionManager::stop_grace_seconds) {
    MCPConnectionManager::stop_grace_seconds = seconds;
  }
  ~ShortGrace() { MCPConnectionManager::stop_grace_seconds = saved_; }

 private:
  double saved_;
};

TEST(McpConnectionManager, EveryAttemptFailsWithWaitsThatDouble) {
  FakeServers fakes;
  // The last step of a script repeats, so this single refusal answers all four attempts.
  fakes["s"].steps = {Step::refuse};
  ornil::testing::McpClientLogs logs;
  MCPConnectionManager manager("s", fake_entry({{"max_retries", 4}, {"initial_retry_delay", 0.05}}));
  run([&]() -> rt::Awaitable<void> {
    try {
      (void)co_await manager.start();
      ADD_FAILURE() << "start succeeded";
    } catch (const rt::ConnectionError& e) {
      // The final error quotes the last attempt's message and also carries that attempt's error as
      // its cause.
      EXPECT_EQ(e.message(), "Failed to establish connection to s after 4 attempts: s refused attempt 4");
      EXPECT_EQ(rt::error_text(e.cause()), "s refused attempt 4");
    }
    EXPECT_FALSE(manager.is_connected());
    co_await manager.stop();  // after a failed run: returns at once
  });
  // The fake notes the time of each connect. The size is asserted first because the lines below
  // index up to 3; ASSERT is allowed here, outside the coroutine.
  const auto& times = fakes["s"].connect_times;
  ASSERT_EQ(times.size(), 4u);
  // From 0.05 the waits go 0.05, 0.1, 0.2, about 0.35 seconds in all. Only lower bounds are
  // checked, as a busy machine can stretch a wait.
  EXPECT_GE(seconds_between(times[0], times[1]), 0.05);
  EXPECT_GE(seconds_between(times[1], times[2]), 0.1);
  EXPECT_GE(seconds_between(times[2], times[3]), 0.2);
  // The last attempt is warned about like the others, although no retry follows it.
  EXPECT_EQ(logs.messages(rt::logging::WARNING),
            (std::vector<std::string>{"Connection attempt 1 failed: s refused attempt 1",
                                      "Connection attempt 2 failed: s refused attempt 2",
                                      "Connection attempt 3 failed: s refused attempt 3",
                                      "Connection attempt 4 failed: s refused attempt 4"}));
  EXPECT_TRUE(
      logs.has(rt::logging::INFO, "Establishing connection to s via stdio (URL: N/A, Command: fake-server)"));
  EXPECT_TRUE(logs.has(rt::logging::ERROR,
                       "Connection failed for s: Failed to establish connection to s after 4 attempts: "
                       "s refused attempt 4"));
  EXPECT_EQ(*fakes["s"].closes, 0);  // no attempt got as far as a connection
}

TEST(McpConnectionManager, ASecondAttemptThatSucceedsGivesItsConnection) {
  FakeServers fakes;
  // The first connect takes step 0 and the second step 1. The entry leaves max_retries out, so the
  // default must allow at least two attempts.
  fakes["s"].steps = {Step::refuse, Step::serve};
  fakes["s"].server = ornil::testing::make_test_server();
  ornil::testing::McpClientLogs logs;
  MCPConnectionManager manager("s", fake_entry({{"initial_retry_delay", 0.01}}));
  run([&]() -> rt::Awaitable<void> {
    // Holding the connection here keeps it alive after the manager drops its own reference, so
    // ended() can still be asked after stop().
    std::shared_ptr<omcp::ClientTransport> connection = co_await manager.start();
    EXPECT_TRUE(manager.transport() && manager.transport()->ctx);
    EXPECT_TRUE(manager.is_connected());
    co_await manager.stop();
    EXPECT_FALSE(manager.is_connected());
    EXPECT_TRUE(connection->ended());
    EXPECT_EQ(manager.transport(), nullptr);  // the run let go of what it opened
  });
  EXPECT_EQ(fakes["s"].connects, 2);
  EXPECT_TRUE(logs.has(rt::logging::INFO, "Connection established on attempt 2"));
  EXPECT_EQ(logs.count(rt::logging::WARNING, "Connection attempt 1 failed: s refused attempt 1"), 1);
}

TEST(McpConnectionManager, WhatEndsARunBeforeAnyRetry) {
  // `connects` tells how far the run got: 1 when the connect itself raised the error, 0 when the
  // settings were turned down beforehand.
  struct Case {
    rt::Map extra;
    Step step;
    const char* type;
    const char* message;
    int connects;
  };
  // The unreadable step raises a ConnectionError as refuse does; what sets it apart is its cause,
  // a RemoteProtocolError. The rows with 0 connects use serve, which raises none of these errors
  // itself, so they must come from the manager's checks. A bool, a float with a whole value and a
  // numeric text are each refused as max_retries, without conversion.
  const std::vector<Case> cases = {
      {{}, Step::invalid, "ValueError", "URL is required for HTTP transport", 1},
      // The server answered with what cannot be read: another attempt would read the same.
      {{},
       Step::unreadable,
       "ConnectionError",
       "Failed to establish connection to s: s connection failed (not retried: what the server sent could "
       "not be read)",
       1},
      {{{"max_retries", 0}},
       Step::serve,
       "ValueError",
       "MCP server 's': \"max_retries\" must be at least 1",
       0},
      {{{"max_retries", -2}},
       Step::serve,
       "ValueError",
       "MCP server 's': \"max_retries\" must be at least 1",
       0},
      {{{"max_retries", true}},
       Step::serve,
       "TypeError",
       "MCP server 's': \"max_retries\" must be an integer, got bool",
       0},
      {{{"max_retries", 3.0}},
       Step::serve,
       "TypeError",
       "MCP server 's': \"max_retries\" must be an integer, got float",
       0},
      {{{"max_retries", "3"}},
       Step::serve,
       "TypeError",
       "MCP server 's': \"max_retries\" must be an integer, got str",
       0},
      {{{"transport", 7}},
       Step::serve,
       "TypeError",
       "MCP server 's': \"transport\" must be a text, got int",
       0},
  };
  // Fakes, logs and manager are new for each case, so the counts start from zero.
  for (const auto& c : cases) {
    FakeServers fakes;
    fakes["s"].steps = {c.step};
    ornil::testing::McpClientLogs logs;
    MCPConnectionManager manager("s", fake_entry(c.extra));
    expect_start_fails(manager, c.type, c.message);
    EXPECT_EQ(fakes["s"].connects, c.connects) << c.message;
    // Warnings belong to attempts that may be retried; a run ended this way leaves just one error
    // line.
    EXPECT_TRUE(logs.messages(rt::logging::WARNING).empty()) << c.message;
    EXPECT_EQ(logs.count(rt::logging::ERROR, std::string("Connection failed for s: ") + c.message), 1);
  }
}

// On the real transports, with the default three attempts a second apart: a mistake in the table
// is no failed connection, and no attempt is made.
TEST(McpConnectionManager, AMistakeInTheTableEndsTheRunBeforeAnyAttempt) {
  // There is no connect count here, because no fakes are installed and the entries meet the real
  // transports.
  struct Case {
    rt::Map entry;
    const char* type;
    const char* message;
  };
  const rt::Value url("http://127.0.0.1:9/mcp");  // port 9 (discard): no listener, were it reached
  // One mistake per row, and the message names the server, the key and the kind of value found.
  // For a map it is the kind of the whole value: {"A", 1} under "env" is reported as dict, not
  // int. A timeout of 0 is refused like a negative one, whereas for initial_retry_delay the
  // message rules out negative values only.
  const std::vector<Case> cases = {
      {{{"command", "mcp-server"}, {"args", "--flag"}},
       "TypeError",
       "MCP server 's': \"args\" must be a list of texts, got str"},
      {{{"command", 5}}, "TypeError", "MCP server 's': \"command\" must be a text, got int"},
      {{{"command", "mcp-server"}, {"env", rt::Value(rt::Map{{"A", 1}})}},
       "TypeError",
       "MCP server 's': \"env\" must be a map of texts, got dict"},
      {{{"transport", "http"}, {"url", 5}}, "TypeError", "MCP server 's': \"url\" must be a text, got int"},
      {{{"url", url}, {"headers", rt::Value::list({"X-Key: k"})}},
       "TypeError",
       "MCP server 's': \"headers\" must be a map of texts, got list"},
      {{{"url", url}, {"max_connections", "4"}},
       "TypeError",
       "MCP server 's': \"max_connections\" must be an integer, got str"},
      {{{"url", url}, {"timeout", -1}},
       "ValueError",
       "MCP server 's': \"timeout\" must be a positive number of seconds"},
      {{{"url", "http://127.0.0.1:9/sse"}, {"timeout", 0}},
       "ValueError",
       "MCP server 's': \"timeout\" must be a positive number of seconds"},
      {{{"url", "localhost:9/mcp"}},
       "ValueError",
       "MCP server 's': \"url\" is not an http(s) URL: unsupported URL scheme in 'localhost:9/mcp' (expected "
       "http or "
       "https)"},
      {{{"command", "mcp-server"}, {"initial_retry_delay", "1"}},
       "TypeError",
       "MCP server 's': \"initial_retry_delay\" must be a number of seconds, got str"},
      {{{"command", "mcp-server"}, {"initial_retry_delay", -0.5}},
       "ValueError",
       "MCP server 's': \"initial_retry_delay\" must not be negative"},
  };
  // A mistake handled as a failed attempt would show up as warning lines, so their absence is what
  // proves that nothing was retried.
  for (const auto& c : cases) {
    ornil::testing::McpClientLogs logs;
    MCPConnectionManager manager("s", c.entry);
    expect_start_fails(manager, c.type, c.message);
    EXPECT_TRUE(logs.messages(rt::logging::WARNING).empty()) << c.message;  // no attempt failed
    EXPECT_EQ(logs.count(rt::logging::ERROR, std::string("Connection failed for s: ") + c.message), 1);
  }
}

TEST(McpConnectionManager, StopClosesTheTransportAndStartOpensANewOne) {
  FakeServers fakes;
  fakes["s"].server = ornil::testing::make_test_server();
  ornil::testing::McpClientLogs logs;
  MCPConnectionManager manager("s", fake_entry());
  run([&]() -> rt::Awaitable<void> {
    co_await manager.stop();  // never started: returns after its line
    // `first` stays held to the end of the coroutine, so the second connection cannot reuse its
    // address and the pointer comparison below means something.
    std::shared_ptr<omcp::ClientTransport> first = co_await manager.start();
    co_await manager.stop();
    EXPECT_TRUE(first->ended());
    // The count is kept per server name, not per connection: it is 1 after this stop and 2 after
    // the last one.
    EXPECT_EQ(*fakes["s"].closes, 1);
    EXPECT_TRUE(logs.has(rt::logging::DEBUG, "Connection manager cleanup complete for s"));
    co_await manager.stop();  // a second stop changes nothing
    std::shared_ptr<omcp::ClientTransport> second = co_await manager.start();
    EXPECT_NE(first, second);
    EXPECT_TRUE(manager.is_connected());
    co_await manager.stop();
  });
  EXPECT_EQ(*fakes["s"].closes, 2);
  // One line for each stop() call: before any start, after the first start, the repeated one, and
  // after the second start. The line is written even when there is nothing to stop.
  EXPECT_EQ(logs.count(rt::logging::DEBUG, "Stopping connection manager for s"), 4);
}

TEST(McpConnectionManager, AConnectionThatEndsEndsTheRun) {
  FakeServers fakes;
  fakes["s"].server = ornil::testing::make_test_server();
  MCPConnectionManager manager("s", fake_entry());
  run([&]() -> rt::Awaitable<void> {
    std::shared_ptr<omcp::ClientTransport> connection = co_await manager.start();
    EXPECT_TRUE(manager.is_connected());
    // server_ends holds the server's half of each connection in the order of the connects, so 0 is
    // the one opened just above.
    co_await fakes["s"].server_ends.at(0)->close();  // the server goes away
    co_await connection->wait_ended();
    // Must hold as soon as the connection has ended, without waiting for the run's clean-up, which
    // is awaited next.
    EXPECT_FALSE(manager.is_connected());
    co_await ornil::testing::closed_by_itself(
        fakes["s"]);  // the run's clean-up closes the transport by itself
    (void)co_await manager.start();
    // No stop() was needed in between: start() after a lost connection opens a new one.
    EXPECT_TRUE(manager.is_connected());
    co_await manager.stop();
  });
  EXPECT_EQ(fakes["s"].connects, 2);
}

TEST(McpConnectionManager, AHangingAttemptIsCancelledPastTheGrace) {
  // Declared before the manager and so destroyed after it; the normal grace comes back once the
  // manager is gone.
  ShortGrace grace(0.05);
  FakeServers fakes;
  // This step opens the connection and then sleeps for an hour, so only a cancellation can end the
  // attempt in time.
  fakes["s"].steps = {Step::hang};
  ornil::testing::McpClientLogs logs;
  MCPConnectionManager manager("s", fake_entry());
  std::string start_error;
  run([&]() -> rt::Awaitable<void> {
    // start() has to run as a task of its own, since it will not return while the connect hangs.
    // error_of turns its failure into the text compared below.
    rt::Task<std::string> starting = rt::spawn(ornil::testing::error_of(manager.start()));
    // Without this wait stop() could come before the attempt. The fake sets the event and opens
    // its connection without suspending in between, so there is a half-open connection to close.
    co_await fakes["s"].connecting.wait();
    co_await manager.stop();
    // The caller waiting in start() must be released with an error, not left suspended.
    start_error = co_await starting.wait();
  });
  EXPECT_EQ(*fakes["s"].closes, 1);  // the half-open connection is closed all the same
  EXPECT_EQ(start_error, "The connection to s was cancelled before it opened");
  const auto lines = logs.messages();
  // Index of the first line equal to `line`, or lines.size() when there is none.
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  // The warning comes last: stop() waits for the cancelled run to finish its clean-up before it
  // reports.
  EXPECT_LT(at("Connection manager cleanup complete for s"),
            at("Connection manager for s did not stop gracefully"));
  // Needed because a missing warning would satisfy the check above. With 5 lines, clean-up at 3
  // and no warning, 3 < 5 passes, but here 5 < 5 fails. The cast avoids comparing signed with
  // unsigned.
  EXPECT_LT(at("Connection manager for s did not stop gracefully"), static_cast<long>(lines.size()));
}

TEST(McpConnectionManager, ACancelledStartStopsItsRun) {
  FakeServers fakes;
  fakes["s"].steps = {Step::hang};
  MCPConnectionManager manager("s", fake_entry());
  run([&]() -> rt::Awaitable<void> {
    rt::Task<std::shared_ptr<omcp::ClientTransport>> starting = rt::spawn(manager.start());
    // The cancellation has to strike while the connect hangs, not before the run has opened
    // something.
    co_await fakes["s"].connecting.wait();
    starting.cancel();
    try {
      (void)co_await starting.wait();
      ADD_FAILURE() << "start was not cancelled";
    } catch (...) {
      // The caller gets the cancellation itself here, unlike the stop() case above, where a
      // waiting start() fails with an error text.
      EXPECT_TRUE(rt::is_cancellation(std::current_exception()));
    }
    // By the time the cancellation reached us, the run had closed what it opened.
    EXPECT_EQ(*fakes["s"].closes, 1);
    // No stop() is called in this test; cancelling start() alone must leave the manager without a
    // connection.
    EXPECT_FALSE(manager.is_connected());
  });
}

TEST(McpConnectionManager, DestroyingTheManagerClosesItsConnection) {
  FakeServers fakes;
  fakes["s"].server = ornil::testing::make_test_server();
  run([&]() -> rt::Awaitable<void> {
    // Held by pointer so that the manager can be destroyed while the loop is still running.
    auto manager = std::make_unique<MCPConnectionManager>("s", fake_entry());
    (void)co_await manager->start();
    // A destructor cannot await, so the connection may close only after reset() returns; the next
    // line gives the loop the chance to do it.
    manager.reset();
    co_await ornil::testing::closed_by_itself(fakes["s"]);
  });
  // Exactly one close: the destruction and the run's own clean-up must not both close it.
  EXPECT_EQ(*fakes["s"].closes, 1);
}

TEST(McpConnectionManager, AConnectionOfAnEndedLoopIsDroppedNotTouched) {
  FakeServers fakes;
  fakes["s"].server = ornil::testing::make_test_server();
  // Declared outside both runs, so the manager outlives the first loop and enters the second still
  // holding that loop's connection.
  MCPConnectionManager manager("s", fake_entry());
  run([&]() -> rt::Awaitable<void> { (void)co_await manager.start(); });
  // A snapshot, not an assumed 0, because the end of the first loop may itself have closed the
  // connection. What counts is that the second loop adds no close.
  const int closes_after_first_loop = *fakes["s"].closes;
  run([&]() -> rt::Awaitable<void> {
    // The old connection was never stopped, yet it must not count as connected in a new loop.
    EXPECT_FALSE(manager.is_connected());
    co_await manager.stop();
    EXPECT_EQ(*fakes["s"].closes, closes_after_first_loop);  // the old loop's objects are left alone
    (void)co_await manager.start();
    EXPECT_TRUE(manager.is_connected());
    co_await manager.stop();
  });
  // One connect in each loop; the fake's count runs on across both.
  EXPECT_EQ(fakes["s"].connects, 2);
}

TEST(McpConnectionManager, UrlsInItsLinesHideCredentials) {
  FakeServers fakes;
  // The fake ignores the entry and fails at once, so nothing is sent to the host. The line checked
  // below is logged before that connect.
  fakes["s"].steps = {Step::invalid};
  ornil::testing::McpClientLogs logs;
  // The user and password are cut out whole, while the query keeps its key and loses its value:
  // user:pa55@h becomes h, and token=t0k becomes token=***.
  MCPConnectionManager manager("s", rt::Map{{"url", "https://user:pa55@h/mcp?token=t0k"}});
  run([&]() -> rt::Awaitable<void> { (void)co_await ornil::testing::error_of(manager.start()); });
  EXPECT_TRUE(logs.has(rt::logging::INFO,
                       "Establishing connection to s via http (URL: https://h/mcp?token=***, "
                       "Command: N/A)"));
  // These look through the captured lines as a whole, so the secret may not turn up in the failure
  // line either.
  EXPECT_FALSE(logs.mentions("pa55"));
  EXPECT_FALSE(logs.mentions("t0k"));
}

}  // namespace
