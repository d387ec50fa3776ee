// MCP servers of an agent: registering them, the client the kind builds from them and disposes of,
// and the set-up of their tools on a run, with a recording client (tests/agents/agent_test_kinds.hpp).
#include <gtest/gtest.h>

#include "ornil_agents/agent/detail/base_agent_logger.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/task.hpp"
#include "tests/agents/agent_test_kinds.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace agent_test;
using ornil::testing::LogCapture;

rt::Map server(std::string key, rt::Value value = "x") { return rt::Map{{std::move(key), std::move(value)}}; }

std::shared_ptr<McpAgent> mcp_agent(std::shared_ptr<McpRecord> record = std::make_shared<McpRecord>()) {
  return std::make_shared<McpAgent>(named("a"), std::move(record));
}

rt::Awaitable<rt::Map> run_once(std::shared_ptr<ProbeAgent> agent) {
  co_return co_await agent->arun("q", {});
}

template <class E>
std::string raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.message();
  }
  return "(nothing raised)";
}

TEST(BaseAgentMcp, RegistrationChecksEveryEntryBeforeAnythingChanges) {
  auto agent = mcp_agent();
  agent->add_mcp_server(rt::Map{{"known", server("url")}});
  struct Case {
    rt::Map table;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "MCP configuration must not be empty or None"},
      {{{"fine", server("command")}, {"bad", server("transport", "stdio")}},
       "Server 'bad' missing required configuration: must have either 'url' or 'command'"},
      {{{"fine", server("url")}, {"listed", rt::Value::list({"url"})}},
       "Configuration for server 'listed' must be a dictionary"},
      {{{"fine", server("url")}, {"empty", rt::Map{}}}, "Configuration for server 'empty' must not be empty"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(raised<rt::ValueError>([&] { agent->add_mcp_server(c.table); }), c.error);
  EXPECT_EQ(raised<rt::KeyError>([&] {
              agent->add_mcp_server(rt::Map{{"fine", server("url")}, {"known", server("url")}});
            }),
            "Server 'known' already exists in MCP configuration");
  EXPECT_EQ(agent->mcp_config().keys(), std::vector<std::string>{"known"});
  EXPECT_EQ(agent->record->clients_built, 1);

  // Only the key counts, not its value; new names follow the old ones.
  agent->add_mcp_server(rt::Map{{"b", server("url", nullptr)}, {"c", server("command")}});
  EXPECT_EQ(agent->mcp_config().keys(), (std::vector<std::string>{"known", "b", "c"}));
  EXPECT_EQ(agent->record->clients_built, 2);
  EXPECT_EQ(agent->record->cleanups, 1);  // the first client, disposed of on a loop of its own
  EXPECT_FALSE(agent->_mcp_tools_initialized);
}

TEST(BaseAgentMcp, TheTableReadIsAShallowCopyAndTheSetterChecksOnlyTheType) {
  auto agent = mcp_agent();
  rt::Value config = rt::Value(std::make_shared<rt::Map>(server("url")));
  agent->add_mcp_server(rt::Map{{"s", config}});
  rt::Map copy = agent->mcp_config();
  copy.set("other", server("url"));
  EXPECT_FALSE(agent->mcp_config().contains("other"));
  config.map_ptr()->set("timeout", 5);  // the caller's configuration, shared by the table
  EXPECT_EQ(agent->mcp_config().at("s").get("timeout"), rt::Value(5));

  EXPECT_EQ(raised<rt::ValueError>([&] { agent->set_mcp_config(rt::Value::list({})); }),
            "mcp_config must be a dict[str, dict[str, Any]]");
  agent->set_mcp_config(rt::Value(rt::Map{{"loose", server("transport")}}));  // unchecked
  EXPECT_EQ(agent->mcp_config().keys(), std::vector<std::string>{"loose"});
  EXPECT_NE(agent->mcp_client, nullptr);

  // An empty table drops the client, and the client is disposed of.
  const int before = agent->record->cleanups;
  const int built = agent->record->clients_built;
  agent->set_mcp_config(rt::Value(rt::Map{}));
  EXPECT_EQ(agent->mcp_client, nullptr);
  EXPECT_EQ(agent->record->cleanups, before + 1);
  EXPECT_EQ(agent->record->clients_built, built);  // without the hook
}

TEST(BaseAgentMcp, ASwapDisposesOfTheOldClientOnItsOwnLoopOrInATaskOfTheRunningOne) {
  auto record = std::make_shared<McpRecord>();
  auto agent = mcp_agent(record);
  auto first = std::make_shared<RecordingClient>(record);
  agent->_set_mcp_client_safely(first);
  agent->_set_mcp_client_safely(first);  // the same client: nothing to dispose of
  EXPECT_EQ(record->cleanups, 0);
  record->cleanup_fails = true;
  record->cleanup_seconds = 0.01;
  agent->_set_mcp_client_safely(std::make_shared<RecordingClient>(record));
  ASSERT_EQ(record->cleanups, 1);  // to its end, slow as it is, its failure ignored
  EXPECT_NE(record->cleanup_loops[0], 0u);

  record->cleanup_fails = false;
  record->cleanup_seconds = 0;
  std::uint64_t running_loop = 0;
  int right_after_swap = -1;
  auto swap_inside_a_loop = [&]() -> rt::Awaitable<bool> {
    running_loop = rt::current_loop_id();
    agent->_set_mcp_client_safely(nullptr);
    right_after_swap = record->cleanups;
    for (int turn = 0; turn < 10 && record->cleanups < 2; ++turn) co_await rt::sleep(0);
    co_return true;
  };
  rt::run(swap_inside_a_loop());
  EXPECT_EQ(right_after_swap, 1);  // the caller did not wait for it
  ASSERT_EQ(record->cleanups, 2);
  EXPECT_EQ(record->cleanup_loops[1], running_loop);
}

TEST(BaseAgentMcp, ConcurrentFirstRunsSetTheToolsUpOnce) {
  auto agent = mcp_agent();
  agent->add_mcp_server(rt::Map{{"s", server("url")}});
  auto two_runs = [&]() -> rt::Awaitable<bool> {
    std::vector<rt::Awaitable<rt::Map>> runs;
    runs.push_back(run_once(agent));
    runs.push_back(run_once(agent));
    co_await rt::gather(std::move(runs));
    co_await run_once(agent);
    co_return true;
  };
  rt::run(two_runs());
  EXPECT_EQ(agent->record->registrations, 1);
  EXPECT_TRUE(agent->_mcp_tools_initialized);
}

TEST(BaseAgentMcp, WithoutServersOrWithoutSupportEachRunSaysSo) {
  auto agent = mcp_agent();
  auto unsupported = std::make_shared<ProbeAgent>(named("plain"));
  LogCapture logs(ornil_agents::agent::detail::base_agent_logger());
  agent->run("q", {});
  agent->run("q", {});
  EXPECT_EQ(logs.messages(logging::DEBUG),
            std::vector<std::string>{"Agent 'a': MCP client not configured; skipping MCP tool registration"});
  EXPECT_EQ(agent->record->registrations, 0);

  unsupported->add_mcp_server(rt::Map{{"s", server("url")}});
  unsupported->run("q", {});
  unsupported->run("q", {});
  const std::string warning = "Agent 'plain': MCP config present but agent type doesn't support MCP";
  EXPECT_EQ(logs.messages(logging::WARNING), (std::vector<std::string>{warning, warning}));
  EXPECT_FALSE(unsupported->_mcp_tools_initialized);
}

TEST(BaseAgentMcp, AFailedRegistrationFailsTheRunAndTheNextRunTriesAgain) {
  auto agent = mcp_agent();
  LogCapture logs(ornil_agents::agent::detail::base_agent_logger());
  agent->add_mcp_server(rt::Map{{"s", server("url")}});
  agent->record->registration_fails = "server gone";
  std::exception_ptr cause;
  try {
    agent->run("q", {});
    ADD_FAILURE() << "the run did not fail";
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(e.message(), "Agent 'a': MCP tool initialization failed: server gone");
    cause = e.cause();
  }
  EXPECT_THROW(std::rethrow_exception(cause), rt::ValueError);
  const auto records = logs.handler().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].get_message(), "Agent 'a': Failed to initialize MCP tools: server gone");
  EXPECT_TRUE(records[0].exc_info);

  agent->record->registration_fails.reset();
  agent->run("q", {});
  EXPECT_EQ(agent->record->registrations, 2);
  EXPECT_TRUE(agent->_mcp_tools_initialized);
}

TEST(BaseAgentMcp, ACancelledSetUpPassesTheCancellationAndReleasesTheLock) {
  auto agent = mcp_agent();
  agent->add_mcp_server(rt::Map{{"s", server("url")}});
  rt::Event gate, registering;
  agent->record->gate = &gate;
  agent->record->registering = &registering;
  bool cancelled = false;
  auto cancel_then_run = [&]() -> rt::Awaitable<bool> {
    rt::Task<rt::Map> first = rt::spawn(run_once(agent));
    co_await registering.wait();
    first.cancel();
    try {
      co_await first.wait();
    } catch (const rt::CancelledError&) {
      cancelled = true;
    }
    gate.set();
    co_await run_once(agent);  // would hang on a lock left held
    co_return true;
  };
  rt::run(cancel_then_run());
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(agent->record->registrations, 2);
  EXPECT_TRUE(agent->_mcp_tools_initialized);
}

TEST(BaseAgentMcp, ServersRegisteredDuringASetUpGetTheirToolsOnTheNextRun) {
  auto agent = mcp_agent();
  agent->add_mcp_server(rt::Map{{"first", server("url")}});
  rt::Event gate, registering;
  agent->record->gate = &gate;
  agent->record->registering = &registering;
  auto register_meanwhile = [&]() -> rt::Awaitable<bool> {
    rt::Task<rt::Map> run = rt::spawn(run_once(agent));
    co_await registering.wait();
    agent->add_mcp_server(rt::Map{{"second", server("command")}});
    gate.set();
    co_await run.wait();
    EXPECT_FALSE(agent->_mcp_tools_initialized);
    co_await run_once(agent);
    co_return true;
  };
  rt::run(register_meanwhile());
  EXPECT_EQ(agent->record->registrations, 2);
  EXPECT_TRUE(agent->_mcp_tools_initialized);
}

TEST(BaseAgentMcp, ARunOnAnotherLoopRebuildsTheClientAndRegistersAgain) {
  auto agent = mcp_agent();
  agent->add_mcp_server(rt::Map{{"s", server("url")}});
  const int built = agent->record->clients_built;
  agent->run("q", {});
  agent->run("q", {});  // a loop of its own again
  const McpRecord& record = *agent->record;
  ASSERT_EQ(record.registrations, 2);
  EXPECT_NE(record.registration_loops[0], record.registration_loops[1]);
  EXPECT_EQ(record.clients_built, built + 1);
  EXPECT_EQ(record.cleanups, 1);  // the client of the first loop
  ASSERT_EQ(record.cleanup_loops.size(), 1u);
  EXPECT_EQ(record.cleanup_loops[0], record.registration_loops[1]);
}

}  // namespace
