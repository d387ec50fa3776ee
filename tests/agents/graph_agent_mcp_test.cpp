/*
 * Exercises how a graph agent takes on MCP tools: adding a server makes a client at once, but
 * connecting waits for the first set-up, which fetches the tools and rebuilds the graph. Most
 * tests put a scripted client behind the agent's factory hook and keep each server table and
 * client, so counts and log lines can be checked after a blocking call. They cover replacement, an
 * empty tool list, time-outs, failures, retries and clean-up. The last test uses the agent's own
 * client with a real child process instead.
 */
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

using namespace graph_agent_test;
namespace logging = ornil::rt::logging;

// An MCP client that serves the tools it is given, or none, or hangs, or fails.
struct ScriptedClient : ornil_agents::mcp::client::BaseMCPClient {
  Tools tools;
  // Checked before `failure`, so a client with both set hangs instead of throwing.
  bool hang = false;
  std::optional<std::string> failure;
  int initializations = 0;
  int cleanups = 0;
  bool cleanup_fails = false;

  // The count goes up before the hang or the throw, so an attempt that failed still shows as one
  // initialization.
  rt::Awaitable<void> initialize() override {
    ++initializations;
    // Nothing sets this event, so a hanging client stays suspended here until the caller's time
    // limit gives up on it.
    rt::Event never;
    if (hang) co_await never.wait();
    if (failure) throw rt::ConnectionError(*failure);
  }
  rt::Awaitable<std::vector<lc::ToolPtr>> get_tools() override { co_return tools; }
  // Counts the attempt even when it then throws.
  rt::Awaitable<void> cleanup() override {
    ++cleanups;
    if (cleanup_fails) throw rt::RuntimeError("sessions stuck");
    co_return;
  }
};

// Keeps the order of the tools, so comparing the result with a list checks order and duplicates as
// well as presence.
std::vector<std::string> names_of(const Tools& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) out.push_back(tool->name);
  return out;
}

// Scripts the clients through `next_tools`, `hang` and `failure`, and keeps what the agent asked
// for in `tables` and `clients`.
class GraphAgentMcp : public ::testing::Test {
 protected:
  // The factory copies the script fields into a client when that client is built. Changing
  // `failure` or `next_tools` later therefore reaches the next client and leaves existing ones as
  // they were. The hook holds `this`, so the agent must not build clients after the fixture is
  // gone.
  std::shared_ptr<TestGraphAgent> agent() {
    auto a = make_agent<TestGraphAgent>(graph_agent_test::named("mcp"));
    a->mcp_client_factory = [this](const rt::Map& servers) {
      tables.push_back(servers);
      auto client = std::make_shared<ScriptedClient>();
      client->tools = next_tools;
      client->hang = hang;
      client->failure = failure;
      clients.push_back(client);
      return client;
    };
    return a;
  }
  // A one-entry table keyed by the server's name, so tables for different names can be merged
  // without a clash.
  static rt::Map server(std::string name) {
    return rt::Map{{name, rt::Value::map({{"command", "node"}, {"args", rt::Value::list({"server.js"})}})}};
  }
  // Matches a whole message exactly; a line that merely contains the text does not count.
  bool logged(const std::string& line) {
    auto all = capture.messages();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  // One entry per factory call, at the same index as the client made from it.
  std::vector<rt::Map> tables;
  std::vector<std::shared_ptr<ScriptedClient>> clients;
  Tools next_tools;
  bool hang = false;
  std::optional<std::string> failure;
};

TEST_F(GraphAgentMcp, ToolsJoinTheGraphOnTheFirstRunAndAReplacementTakesTheirPlace) {
  auto a = agent();
  // The space in "read file" is deliberate: the resolved name below is "read_file", which shows
  // that names are cleaned on the way in.
  next_tools = {graph_agent_test::echo_tool("read file"), graph_agent_test::echo_tool("write")};
  a->add_mcp_server(server("files"));
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]->initializations, 0);  // nothing connects before a run
  EXPECT_TRUE(a->mcp_tools.empty());

  // Calls the set-up step directly, so no model is needed to see its effect.
  rt::run_blocking(a->_ensure_mcp_tools_initialized());
  EXPECT_EQ(clients[0]->initializations, 1);
  EXPECT_EQ(names_of(a->resolved_tools), (std::vector<std::string>{"read_file", "write"}));
  EXPECT_TRUE(logged("Agent 'mcp': Added 2 persistent MCP tools to graph."));
  EXPECT_TRUE(a->_mcp_tools_initialized);

  // A second server: a new client over the whole table, whose tools replace the first client's.
  next_tools = {graph_agent_test::echo_tool("read_file"), graph_agent_test::echo_tool("write"),
                graph_agent_test::echo_tool("search")};
  a->add_mcp_server(server("web"));
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(tables.back().keys(), (std::vector<std::string>{"files", "web"}));
  // The agent was already marked initialized, yet adding a server makes this call connect the new
  // client.
  rt::run_blocking(a->_ensure_mcp_tools_initialized());
  EXPECT_EQ(names_of(a->mcp_tools), (std::vector<std::string>{"read_file", "write", "search"}));
  // Three and not five: had the two old tools stayed beside the three new ones, names would be
  // doubled in the graph.
  EXPECT_EQ(a->resolved_tools.size(), 3u);
  EXPECT_EQ(clients[0]->cleanups, 1);  // the replaced client was disposed of

  // Clean-up closes the sessions and keeps everything else.
  rt::run_blocking(a->cleanup());
  EXPECT_EQ(clients[1]->cleanups, 1);
  EXPECT_EQ(a->mcp_client, clients[1]);
  EXPECT_EQ(a->mcp_tools.size(), 3u);
  // The client is still attached, so a second clean-up reaches it again. Its error ends in the log
  // and does not come out of `cleanup`.
  clients[1]->cleanup_fails = true;
  rt::run_blocking(a->cleanup());
  EXPECT_TRUE(logged("Agent 'mcp': Error during MCP client cleanup: sessions stuck"));
}

// An empty tool list is a finished set-up, not a failure to retry. If it did not set the flag,
// each run would connect again for nothing.
TEST_F(GraphAgentMcp, NoToolsCountsAsDone) {
  auto a = agent();
  a->add_mcp_server(server("empty"));
  rt::run_blocking(a->_ensure_mcp_tools_initialized());
  EXPECT_TRUE(logged("Agent 'mcp': No MCP tools retrieved from configured servers."));
  EXPECT_TRUE(a->_mcp_tools_initialized);
  rt::run_blocking(a->_ensure_mcp_tools_initialized());
  EXPECT_EQ(clients[0]->initializations, 1);

  auto none = make_agent<TestGraphAgent>(graph_agent_test::named("bare"));
  // Empties the log first, so that a line from the bare agent, which has no client to close, would
  // be the only thing to show up.
  capture.handler().clear();
  rt::run_blocking(none->cleanup());
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(GraphAgentMcp, AHangingOrFailingClientFailsTheRunAndIsTriedAgain) {
  hang = true;
  auto a = agent();
  // Short enough to keep the test quick; the same figure appears in the expected message as 0.05.
  a->mcp_initialize_timeout = 0.05;
  a->add_mcp_server(server("slow"));
  try {
    rt::run_blocking(a->arun("hi", {}));
    FAIL();
  } catch (const rt::RuntimeError& e) {
    // The agent's prefix appears twice because the time-out error already names the agent before
    // the set-up step wraps it.
    EXPECT_EQ(std::string(e.what()),
              "Agent 'mcp': MCP tool initialization failed: Agent 'mcp': MCP initialization timed out after "
              "0.05 seconds");
  }
  EXPECT_TRUE(logged("Agent 'mcp': MCP initialization timed out"));
  EXPECT_THROW(rt::run_blocking(a->arun("hi", {})), rt::RuntimeError);
  // The next run tries again (each blocking run has a loop of its own, so with a client of its own).
  ASSERT_EQ(clients.size(), 2u);
  // The second client hangs as well, but its count was raised before the wait, which proves the
  // retry reached it.
  EXPECT_EQ(clients[1]->initializations, 1);

  // The clients already built keep hanging, so the failing case needs an agent whose client is
  // made after this change.
  hang = false;
  failure = "server unreachable";
  auto b = agent();
  b->add_mcp_server(server("down"));
  try {
    rt::run_blocking(b->arun("hi", {}));
    FAIL();
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Agent 'mcp': MCP tool initialization failed: server unreachable");
  }
  EXPECT_TRUE(logged("Agent 'mcp': Failed to initialize persistent MCP tools: server unreachable"));
  EXPECT_TRUE(b->mcp_tools.empty());
}

// Puts both set-up calls in one coroutine so that they share a loop. Two separate blocking runs
// would have a loop each and could not show that the connection is reused.
rt::Awaitable<std::vector<std::string>> initialize_then_run(std::shared_ptr<TestGraphAgent> a) {
  co_await a->initialize_mcp_tools();
  // Copied before the second call, so the result shows what the first call delivered by itself.
  std::vector<std::string> before_the_first_question = names_of(a->mcp_tools);
  co_await a->_ensure_mcp_tools_initialized();  // what a run on this loop begins with
  co_return before_the_first_question;
}

TEST_F(GraphAgentMcp, InitializeMcpToolsRunsTheLazySetUpNowWithItsErrorsAndRetry) {
  // Must be set before the server is added, because the client takes its script when it is built.
  failure = "server unreachable";
  auto a = agent();
  next_tools = {graph_agent_test::echo_tool("search")};
  a->add_mcp_server(server("web"));
  try {
    rt::run_blocking(a->initialize_mcp_tools());
    FAIL();
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Agent 'mcp': MCP tool initialization failed: server unreachable");
  }
  // Staying false is what lets a later call try again.
  EXPECT_FALSE(a->_mcp_tools_initialized);

  // Tried again; once it succeeds the tools are there before the first question, and that run,
  // on the same loop, connects nothing again.
  failure.reset();
  // Adding a server builds a client without the failure; the old one would still throw.
  a->add_mcp_server(server("files"));
  EXPECT_EQ(rt::run_blocking(initialize_then_run(a)), std::vector<std::string>{"search"});
  EXPECT_EQ(clients.back()->initializations, 1);
}

// Tools are fetched before the graph is rebuilt, so a failing rebuild has to take them back out.
// Otherwise the retry would add "one" to a list that already holds it and give two.
TEST_F(GraphAgentMcp, AFailedRebuildRestoresTheToolsSoRetriesNeverDuplicate) {
  auto a = agent();
  next_tools = {graph_agent_test::echo_tool("one")};
  a->add_mcp_server(server("files"));
  a->fail_define_graph = true;
  EXPECT_THROW(rt::run_blocking(a->_ensure_mcp_tools_initialized()), rt::RuntimeError);
  EXPECT_TRUE(a->mcp_tools.empty());
  EXPECT_TRUE(a->resolved_tools.empty());
  a->fail_define_graph = false;
  rt::run_blocking(a->_ensure_mcp_tools_initialized());
  EXPECT_EQ(names_of(a->resolved_tools), std::vector<std::string>{"one"});
}

// Without a factory of its own the agent builds the MCP client of the graph agents, which reaches a
// real child: one that never answers the handshake fails the run after the bound, and the run's
// end has ended that child too.
TEST_F(GraphAgentMcp, AServerThatNeverAnswersFailsTheRunAndItsChildIsGone) {
  // The process id in the name keeps test processes running side by side from reading each other's
  // file.
  const std::string pid_file = ::testing::TempDir() + "silent-mcp-server-" + std::to_string(::getpid());
  auto a = make_agent<TestGraphAgent>(graph_agent_test::named("silent"));
  a->mcp_initialize_timeout = 1;
  // The shell writes its own id, and `exec` turns that same process into the sleep. Without `exec`
  // the sleep could run under another id and the check below would look at the wrong process.
  const std::string script = "echo $$ > " + pid_file + "; exec sleep 600";
  a->add_mcp_server(
      rt::Map{{"silent", rt::Value::map({{"command", "sh"}, {"args", rt::Value::list({"-c", script})}})}});
  try {
    rt::run_blocking(a->arun("hi", {}));
    FAIL() << "the run went on without its MCP tools";
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Agent 'silent': MCP tool initialization failed: Agent 'silent': MCP initialization timed out "
              "after 1 "
              "seconds");
  }
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  // Stops here if the file was absent or empty: with id 0 the `kill` below would address the
  // test's own process group.
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and just asks whether the process exists. ESRCH means it is gone and
  // also reaped, since a zombie would still be found.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  std::remove(pid_file.c_str());
  // Clean-up after a failed set-up must get through without throwing, though the child has already
  // ended.
  rt::run_blocking(a->cleanup());
}

}  // namespace
