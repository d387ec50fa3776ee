// The tool managers' base and the A2A tools: registration, the tools' shape, calls to a real remote
// agent served on loopback on the caller's own loop, the delegation budget they spend and the slots
// they take.
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/google_adk_remote_agents.hpp"
#include "ornil_agents/utils/a2a_call_slots.hpp"
#include "ornil_agents/utils/delegation_budget.hpp"
#include "ornil_agents/utils/delegation_depth.hpp"
#include "ornil_agents/utils/langgraph/tool_managers.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/async/to_thread.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/agents/react_a2a_server.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace a2a = ornil::a2a;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils::langgraph::tool_managers;

static_assert(std::is_abstract_v<BaseLangGraphToolManager<a2a::AgentCard>>);
static_assert(std::is_abstract_v<BaseLangGraphToolManager<AgentPtr>>);
static_assert(!std::is_abstract_v<A2AToolManager> && !std::is_abstract_v<DelegationToolManager>);

a2a::AgentCard card(std::string name, std::string description = "", std::string url = "http://127.0.0.1:1/") {
  a2a::AgentCard c;
  c.name = std::move(name);
  c.description = std::move(description);
  c.url = std::move(url);
  c.version = "1.0.0";
  return c;
}

// A card built outside the coroutine that uses it (GCC 12 mis-compiles default string arguments
// inside coroutines).
a2a::AgentCard weather_card_at(const std::string& url) { return card("weather", "Forecasts", url); }

class ToolManagerBase : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(ToolManagerBase, ClearingEmptiesTheOwnListInPlaceAndKeepsTheResources) {
  A2AToolManager tools;
  EXPECT_TRUE(tools.get_tools().empty());
  const Tools& own = tools.register_resources({card("maps"), card("roads")});
  EXPECT_EQ(&own, &tools.created_tools);  // the manager's own list
  Tools copy = tools.get_tools();
  copy.pop_back();
  EXPECT_EQ(tools.created_tools.size(), 2u);  // changes to a copy stay out
  Tools before = tools.get_tools();

  capture.handler().clear();
  tools.clear_tools();
  EXPECT_TRUE(own.empty());
  EXPECT_EQ(before.size(), 2u);
  EXPECT_TRUE(tools.get_tools().empty());
  EXPECT_EQ(tools.get_resource_names(), (std::vector<std::string>{"maps", "roads"}));

  DelegationToolManager delegation;
  delegation.clear_tools();  // logs even with nothing to clear
  EXPECT_EQ(capture.messages(logging::DEBUG),
            (std::vector<std::string>{"A2AToolManager: Cleared all tools",
                                      "DelegationToolManager: Cleared all tools"}));
}

class A2AToolManagerTest : public ToolManagerBase {};

TEST_F(A2AToolManagerTest, RegistrationReplacesTheLastOne) {
  A2AToolManager tools;
  const Tools& first = tools.register_resources({card("weather", "Forecasts"), card("weather")});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->name, "weather");
  EXPECT_EQ(first[1]->name, "weather");  // duplicates kept
  EXPECT_EQ(first[0]->description,
            "Communicate with external agent 'weather'. Use this when you need to: Forecasts");
  EXPECT_EQ(
      first[1]->description,
      "Communicate with external agent 'weather'. Use this when you need to: collaborate with this agent");
  EXPECT_EQ(rt::Value(first[0]->args_schema.json_schema()).get("required"), rt::Value::list({"query"}));
  EXPECT_EQ(rt::Value(first[0]->args_schema.json_schema()).get("properties").as_map().keys(),
            std::vector<std::string>{"query"});
  EXPECT_FALSE(first[0]->metadata.has_value());
  EXPECT_EQ(tools.get_resource_names(), (std::vector<std::string>{"weather", "weather"}));
  EXPECT_EQ(capture.messages(logging::INFO),
            std::vector<std::string>{"A2AToolManager: Created 2 A2A communication tools"});

  Tools before = tools.get_tools();
  const Tools& second = tools.register_resources({card("maps")});
  EXPECT_EQ(&second, &first);  // the same member, now holding the new registration
  EXPECT_EQ(tools.get_resource_names(), std::vector<std::string>{"maps"});
  EXPECT_EQ(before.size(), 2u);

  tools.register_resources({});
  EXPECT_TRUE(tools.get_tools().empty());
  EXPECT_TRUE(tools.get_resource_names().empty());
  EXPECT_EQ(capture.messages(logging::INFO).back(), "A2AToolManager: Created 0 A2A communication tools");
}

TEST_F(A2AToolManagerTest, ACardTheToolLayerRefusesFailsTheRegistration) {
  A2AToolManager tools;
  tools.register_resources({card("first")});
  EXPECT_THROW(tools.register_resources({card("fine"), card("")}), rt::ValueError);
  EXPECT_EQ(tools.get_resource_names(), (std::vector<std::string>{"fine", ""}));
  ASSERT_EQ(tools.created_tools.size(), 1u);  // the earlier registration's tools stay
  EXPECT_EQ(tools.created_tools[0]->name, "first");
}

TEST_F(A2AToolManagerTest, TheModelsBadArgumentsGetTheToolLayersValidation) {
  A2AToolManager tools;
  auto tool = tools.register_resources({card("offline")}).at(0);
  for (const rt::Value& input : {rt::Value::map({}), rt::Value::map({{"query", 7}})}) {
    try {
      tool->invoke(input);
      ADD_FAILURE() << "accepted " << input.repr();
    } catch (const rt::ValidationError& error) {
      EXPECT_NE(std::string(error.what()).find("query"), std::string::npos) << error.what();
    }
  }
}

// The connector answers every failure of an exchange itself: its error reply reaches the model as
// its content, with no failure text or error line of the tool's own.
TEST_F(A2AToolManagerTest, TheConnectorsErrorReplyIsTheAnswer) {
  A2AToolManager tools;
  auto tool = tools.register_resources({card("broken", "", "not a url")}).at(0);
  rt::Value answer = tool->invoke(rt::Value::map({{"query", "hello"}}));
  ASSERT_TRUE(answer.is_text());
  EXPECT_NE(answer.as_text().find("not a url"), std::string::npos) << answer.as_text();
  EXPECT_EQ(answer.as_text().find("A2A communication with"), std::string::npos) << answer.as_text();
  EXPECT_TRUE(capture.messages(logging::ERROR).empty());
}

// The remote agent is served on the very loop that awaits the tool: the send must run off it.
TEST_F(A2AToolManagerTest, ARemoteAgentOnTheCallersOwnLoopAnswersThenItsAbsenceIsTheConnectorsError) {
  executor_test::ReactA2AServer server;
  const std::vector<std::string> sent_and_received{"A2AToolManager: Sending A2A message to 'weather'",
                                                   "A2AToolManager: Received A2A response from 'weather'"};
  const rt::Value paris = rt::Value::map({{"query", "What is the weather in Paris?"}});
  const rt::Value rome = rt::Value::map({{"query", "What is the weather in Rome?"}});
  capture.handler().clear();
  rt::run([&]() -> rt::Awaitable<void> {
    auto published = std::make_unique<executor_test::PublishedAgent>(server.agent);
    A2AToolManager tools;
    auto tool = tools.register_resources({weather_card_at(published->url)}).at(0);
    rt::Value answer = co_await tool->ainvoke(paris);
    EXPECT_EQ(answer, rt::Value("Paris is sunny."));
    std::vector<std::string> own;
    for (const std::string& line : capture.messages(logging::DEBUG))
      if (line.rfind("A2AToolManager: ", 0) == 0) own.push_back(line);
    EXPECT_EQ(own, sent_and_received);

    co_await published->http.stop(std::chrono::milliseconds(100));
    published.reset();
    rt::Value offline = co_await tool->ainvoke(rome);
    CO_ASSERT_TRUE(offline.is_text());
    EXPECT_EQ(offline.as_text().find("A2A communication with"), std::string::npos) << offline.as_text();
    EXPECT_FALSE(offline.as_text().empty());
    EXPECT_TRUE(capture.messages(logging::ERROR).empty());  // the connector answered: no failure here
  }());
}

// Waiting for the remote agent holds no worker thread: with every worker busy, the remote-agent
// tools of both agent kinds still get their answers from an agent served on the caller's own loop.
TEST_F(A2AToolManagerTest, RemoteAgentToolsAnswerWhileEveryWorkerIsBusy) {
  rt::run([&]() -> rt::Awaitable<void> {
    executor_test::ServedExecutor echo(std::make_shared<a2a_test::EchoAgent>());
    const a2a::AgentCard remote = a2a_test::echo_card(echo.url);
    A2AToolManager tools;
    const std::vector<std::pair<std::string, ornil::lc::ToolPtr>> cases = {
        {"A2AToolManager's tool", tools.register_resources({remote}).at(0)},
        {"GoogleADKAgent's A2ATool", std::make_shared<ornil_agents::agent::A2ATool>(remote)}};

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<unsigned> holding = 0;
    std::vector<rt::Task<void>> holders;
    for (unsigned i = 0; i < rt::detail::worker_count(); ++i) {
      auto hold = [released, &holding] {
        ++holding;
        released.wait();
      };
      holders.push_back(rt::spawn(rt::to_thread(std::move(hold))));
    }
    while (holding < rt::detail::worker_count()) co_await rt::sleep(0.001);

    const rt::Value hello = rt::Value::map({{"query", "hello"}});
    for (const auto& [name, tool] : cases) {
      rt::Value content("no answer within the bound");
      try {
        // Bounded for a regression alone: a tool waiting for a worker.
        rt::Value answer = co_await rt::wait_for(tool->ainvoke(hello), 20);
        content = answer.is_map() ? answer.get("content") : answer;
      } catch (const rt::TimeoutError&) {
      }
      EXPECT_EQ(content, rt::Value("done")) << name << ": " << content.repr();
    }
    release.set_value();
    for (rt::Task<void>& holder : holders) co_await holder.wait();
    co_await echo.http.stop(std::chrono::milliseconds(100));
  }());
}

// The tool's answer (its reply's "content" for a reply map) to a call from a run at depth 2 with
// `budget`, in a task of its own.
rt::Awaitable<rt::Value> call_at_depth_two(ornil::lc::ToolPtr tool,
                                           std::shared_ptr<ornil_agents::utils::DelegationBudget> budget) {
  ornil_agents::utils::DELEGATION_DEPTH_CVAR.set(2);
  ornil_agents::utils::DELEGATION_BUDGET_CVAR.set(std::move(budget));
  const rt::Value hello = rt::Value::map({{"query", "hello"}});  // outside the await: GCC 12
  rt::Value answer = co_await tool->ainvoke(hello);
  co_return answer.is_map() ? answer.get("content") : answer;
}

// A remote-agent call from a request's run is one delegation of it: the message carries the next
// depth and the remote run's share (half of what is left after its first call), spent from the run's
// budget; once the budget is spent the call sends nothing and its answer says why.
TEST_F(A2AToolManagerTest, ARemoteAgentCallSpendsFromTheRunsBudgetAndHandsTheRemoteRunItsShare) {
  rt::run([&]() -> rt::Awaitable<void> {
    auto receiver = std::make_shared<executor_test::ScriptedExecutor>();
    std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> received;  // depth, budget
    receiver->script_for = [&received](const std::string&) {
      received.emplace_back(ornil_agents::utils::DELEGATION_DEPTH_CVAR.get(),
                            ornil_agents::utils::DELEGATION_BUDGET_CVAR.get()->left());
      return executor_test::Script(
          {executor_test::record(ornil_agents::schema::A2AStreamEventType::FINAL_RESPONSE, "done")});
    };
    executor_test::ServedExecutor served(receiver);
    const a2a::AgentCard remote = a2a_test::echo_card(served.url);
    A2AToolManager tools;
    const std::vector<std::pair<std::string, ornil::lc::ToolPtr>> cases = {
        {"A2AToolManager's tool", tools.register_resources({remote}).at(0)},
        {"GoogleADKAgent's A2ATool", std::make_shared<ornil_agents::agent::A2ATool>(remote)}};
    for (const auto& [name, tool] : cases) {
      SCOPED_TRACE(name);
      received.clear();
      auto budget = std::make_shared<ornil_agents::utils::DelegationBudget>(40, 128);
      EXPECT_EQ(co_await rt::spawn(call_at_depth_two(tool, budget)).wait(), rt::Value("done"));
      EXPECT_EQ(received, (std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{{3, 20}}));
      EXPECT_EQ(budget->left(), 19);

      budget = std::make_shared<ornil_agents::utils::DelegationBudget>(0, 128);
      EXPECT_EQ(
          co_await rt::spawn(call_at_depth_two(tool, budget)).wait(),
          rt::Value(
              "Delegation refused: this request's budget of 0 delegations is spent (max_delegations 128)"));
      EXPECT_EQ(received.size(), 1u);  // nothing sent
    }
    co_await served.http.stop(std::chrono::milliseconds(100));
  }());
}

// The slots of an agent's remote-agent calls: at most the bound at once from one delegation depth,
// the rest served in the order they asked; a call of another depth, or on another loop, never waits
// on them; a call cancelled while it waits holds nothing.

using ornil_agents::utils::A2ACallSlots;

// A call from a run at `depth` (none: a run no request started): takes its slot, says so in
// `took`, and holds the slot until `done` is set.
rt::Awaitable<void> call_at(A2ACallSlots& slots, std::optional<std::int64_t> depth, std::size_t bound, int id,
                            std::vector<int>& took, rt::Event& done) {
  ornil_agents::utils::DELEGATION_DEPTH_CVAR.set(depth);
  A2ACallSlots::Slot slot = co_await slots.take(bound);
  took.push_back(id);
  co_await done.wait();
}

// Lets the loop run every task that can run now.
rt::Awaitable<void> settle() {
  for (int i = 0; i < 20; ++i) co_await rt::sleep(0);
}

TEST(A2ACallSlots, AtOneDepthTheBoundHoldSlotsAndTheOthersAreServedInTheOrderTheyAsked) {
  rt::run([]() -> rt::Awaitable<void> {
    A2ACallSlots slots;
    std::vector<int> took;
    std::vector<std::unique_ptr<rt::Event>> done;
    std::vector<rt::Task<void>> calls;
    for (int id = 0; id < 5; ++id) {
      done.push_back(std::make_unique<rt::Event>());
      calls.push_back(rt::spawn(call_at(slots, 2, 2, id, took, *done.back())));
      co_await settle();  // each asks after the one before
    }
    EXPECT_EQ(took, (std::vector<int>{0, 1}));
    EXPECT_EQ(slots.calls(), 5u);
    done[1]->set();
    co_await settle();
    EXPECT_EQ(took, (std::vector<int>{0, 1, 2}));
    done[0]->set();
    done[2]->set();
    co_await settle();
    EXPECT_EQ(took, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto& event : done) event->set();
    for (auto& call : calls) co_await call.wait();
    EXPECT_EQ(slots.calls(), 0u);  // each depth's slots go with its last call
  }());
}

// A call waits for the remote agent's run, whose own calls are one depth deeper: were they to
// wait on the caller's slots, a parent holding the last one would wait for ever on its child.
TEST(A2ACallSlots, ACallNeverWaitsOnTheSlotsOfAnotherDepthOrAnotherLoop) {
  rt::run([]() -> rt::Awaitable<void> {
    A2ACallSlots slots;
    std::vector<int> took;
    rt::Event done;
    std::vector<rt::Task<void>> calls;
    calls.push_back(rt::spawn(call_at(slots, 0, 1, 0, took, done)));  // holds depth 0's one slot
    calls.push_back(rt::spawn(call_at(slots, 0, 1, 1, took, done)));  // waits for it
    calls.push_back(rt::spawn(call_at(slots, 1, 1, 2, took, done)));
    calls.push_back(rt::spawn(call_at(slots, std::nullopt, 1, 3, took, done)));
    co_await settle();
    EXPECT_EQ(took, (std::vector<int>{0, 2, 3}));

    // The same depth on a loop of its own, meanwhile.
    bool other_loop_took = false;
    std::thread other([&] {
      rt::run([&]() -> rt::Awaitable<void> {
        ornil_agents::utils::DELEGATION_DEPTH_CVAR.set(0);
        A2ACallSlots::Slot slot = co_await rt::wait_for(slots.take(1), 20);
        other_loop_took = true;
      }());
    });
    other.join();
    EXPECT_TRUE(other_loop_took);

    done.set();
    for (auto& call : calls) co_await call.wait();
    EXPECT_EQ(took, (std::vector<int>{0, 2, 3, 1}));
    EXPECT_EQ(slots.calls(), 0u);
  }());
}

TEST(A2ACallSlots, ACallCancelledWhileItWaitsHoldsNothingAndNoBoundBelowOneIsTaken) {
  rt::run([]() -> rt::Awaitable<void> {
    A2ACallSlots slots;
    std::vector<int> took;
    rt::Event first_done, rest_done;
    rt::Task<void> holder = rt::spawn(call_at(slots, 0, 1, 0, took, first_done));
    rt::Task<void> cancelled = rt::spawn(call_at(slots, 0, 1, 1, took, rest_done));
    rt::Task<void> next = rt::spawn(call_at(slots, 0, 1, 2, took, rest_done));
    co_await settle();
    cancelled.cancel();
    EXPECT_THROW(co_await cancelled.wait(), rt::CancelledError);
    EXPECT_EQ(slots.calls(), 2u);
    first_done.set();
    co_await settle();
    EXPECT_EQ(took, (std::vector<int>{0, 2}));  // the slot passed over the cancelled call
    rest_done.set();
    co_await holder.wait();
    co_await next.wait();
    EXPECT_EQ(slots.calls(), 0u);

    try {
      co_await slots.take(0);
      ADD_FAILURE() << "a bound of 0 was taken";
    } catch (const rt::ValueError& error) {
      EXPECT_STREQ(error.what(), "max_concurrent_a2a_calls must be at least 1");
    }
    EXPECT_EQ(slots.calls(), 0u);
  }());
}

// The manager names tools as their cards; the agent that binds them renames them to its provider's
// rules at each build, and warns when two of them meet.
TEST_F(A2AToolManagerTest, TheBindingAgentRenamesCardToolsAndWarnsWhenTwoMeet) {
  using namespace graph_agent_test;
  auto agent = make_agent<TestGraphAgent>(named("coordinator"));
  capture.handler().clear();
  agent->register_a2a_agents({card("js echo"), card("js!echo")});
  EXPECT_EQ(agent->a2a_tool_manager->created_tools[0]->name, "js_echo");
  std::vector<std::string> names;
  for (const auto& tool : agent->resolved_tools) names.push_back(tool->name);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "js_echo");
  EXPECT_EQ(names[0], names[1]) << names[1];
  EXPECT_EQ(capture.messages(logging::WARNING),
            std::vector<std::string>{
                "Agent 'coordinator': Tools 'js echo' and 'js!echo' are both named 'js_echo'"});
}

}  // namespace
