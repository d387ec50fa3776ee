// Delegation through real ReAct agents, each on a scripted model server over HTTP: a coordinator
// whose first reply calls two delegations at once, read through its A2A event stream; and a remote
// sub-agent published over A2A on the coordinator's own loop.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "ornil_agents/utils/delegation_depth.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"
#include "ornil_agents/utils/langgraph/tool_managers/delegation_tool_manager.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/sync.hpp"
#include "runtime/async/task.hpp"
#include "runtime/async/timeout.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/json.hpp"
#include "tests/agents/react_a2a_server.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using ornil_agents::agent::LangGraphReactAgent;
using ornil_agents::schema::A2AEvent;
using ornil_agents::schema::A2AStreamEventType;

// Where the sub-agents' tools meet: each waits (bounded) until `expected` calls have arrived, so
// the delegations provably run side by side.
struct Rendezvous {
  int expected = 2;
  int arrived = 0;
  int met = 0;                       // calls that saw everyone arrive
  std::vector<std::string> threads;  // the conversation thread each call ran in
  rt::Event all_here;
};

lc::ToolPtr meeting_tool(Rendezvous* rendezvous, std::string thread_key) {
  lc::ToolSchema schema = lc::ToolSchema::Builder("wait_for_peers").build();
  return lc::StructuredTool::from_function(
      "wait_for_peers", "Waits until the other workers are here.", std::move(schema),
      [rendezvous, thread_key](rt::Map, lc::RunnableConfig config) -> rt::Awaitable<rt::Value> {
        rendezvous->threads.push_back(config.get("configurable").get(thread_key).str());
        if (++rendezvous->arrived == rendezvous->expected) rendezvous->all_here.set();
        try {
          co_await rt::wait_for(rendezvous->all_here.wait(), 5.0);
          ++rendezvous->met;
        } catch (const rt::TimeoutError&) {
        }
        co_return rt::Value("met");
      });
}

using ModelAgent = executor_test::ScriptedReactAgent;

// A sub-agent that calls the meeting tool for either task, answering "<name> finished <task>".
std::string worker_script(const std::string& name) {
  return R"({"rules": [
    {"contains": "task x", "after_tool": true, "reply": {"content": ")" +
         name + R"( finished x"}},
    {"contains": "task y", "after_tool": true, "reply": {"content": ")" +
         name + R"( finished y"}},
    {"contains": "task x", "reply": {"tool_calls": [{"id": "x_1", "name": "wait_for_peers", "arguments": {}}]}},
    {"contains": "task y", "reply": {"tool_calls": [{"id": "y_1", "name": "wait_for_peers", "arguments": {}}]}}
  ]})";
}

// The coordinator's first reply: both delegations in one turn.
std::string coordinator_script(const std::string& first, const std::string& second) {
  return R"({"rules": [
    {"after_tool": true, "reply": {"content": "All done."}},
    {"reply": {"tool_calls": [
      {"id": "call_1", "name": "delegate_to_)" +
         first + R"(", "arguments": {"query": "task x"}},
      {"id": "call_2", "name": "delegate_to_)" +
         second + R"(", "arguments": {"query": "task y"}}]}}
  ]})";
}

std::vector<A2AEvent> stream_all(LangGraphReactAgent& agent, std::string query, rt::Map kwargs) {
  return rt::run([&]() -> rt::Awaitable<std::vector<A2AEvent>> {
    std::vector<A2AEvent> events;
    auto stream = agent.arun_a2a_stream(std::move(query), std::move(kwargs));
    while (std::optional<A2AEvent> event = co_await stream.next()) events.push_back(std::move(*event));
    co_return events;
  }());
}

bool is(const A2AEvent& event, A2AStreamEventType type) {
  return event.get("event_type") == rt::to_value(type);
}
rt::Value meta(const A2AEvent& event, const char* key) { return event.get("metadata").get(key); }

// The index of the first event that matches, or -1.
template <class Pred>
int find(const std::vector<A2AEvent>& events, Pred pred) {
  for (std::size_t i = 0; i < events.size(); ++i)
    if (pred(events[i])) return static_cast<int>(i);
  return -1;
}

std::string dump(const std::vector<A2AEvent>& events) {
  std::string out;
  for (const A2AEvent& event : events) out += rt::Value(event).repr() + "\n";
  return out;
}

// What the coordinator's stream shows of one sub-agent's delegated task.
struct Delegated {
  int call = -1, result = -1, delegation_result = -1;
};

Delegated delegated(const std::vector<A2AEvent>& events, const std::string& agent, const std::string& call_id,
                    const std::string& delegation_call_id) {
  Delegated d;
  d.call = find(events, [&](const A2AEvent& e) {
    return is(e, A2AStreamEventType::TOOL_CALL) && meta(e, "agent_name") == rt::Value(agent) &&
           e.get("tool_info").get("tool_calls").as_list().at(0).get("id") == rt::Value(call_id);
  });
  d.result = find(events, [&](const A2AEvent& e) {
    return is(e, A2AStreamEventType::TOOL_RESULT) && meta(e, "agent_name") == rt::Value(agent) &&
           e.get("tool_info").get("id") == rt::Value(call_id);
  });
  d.delegation_result = find(events, [&](const A2AEvent& e) {
    return is(e, A2AStreamEventType::TOOL_RESULT) &&
           e.get("tool_info").get("id") == rt::Value(delegation_call_id);
  });
  return d;
}

class DelegationEndToEnd : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;

  void expect_linked(const std::vector<A2AEvent>& events, const Delegated& d, const rt::Value& parent_step,
                     const std::string& answer) {
    ASSERT_GE(d.call, 0) << dump(events);
    ASSERT_GE(d.result, 0) << dump(events);
    ASSERT_GE(d.delegation_result, 0) << dump(events);
    EXPECT_LT(d.call, d.result);
    EXPECT_LT(d.result, d.delegation_result);  // forwarded while the sub-agent worked
    EXPECT_EQ(meta(events[d.call], "previous_step_ids"), rt::Value::list({parent_step}));
    EXPECT_EQ(meta(events[d.result], "previous_step_ids"),
              rt::Value::list({meta(events[d.call], "step_id")}));
    EXPECT_EQ(events[d.delegation_result].get("tool_info").get("output"), rt::Value(answer));
  }
};

TEST_F(DelegationEndToEnd, TwoSubAgentsOverlapAndTheirToolsShowInTheCoordinatorsStream) {
  Rendezvous rendezvous;
  ModelAgent a("A", worker_script("A").c_str(), rt::Value::list({meeting_tool(&rendezvous, "session")}),
               "session");
  ModelAgent b("B", worker_script("B").c_str(), rt::Value::list({meeting_tool(&rendezvous, "session")}),
               "session");
  ModelAgent coordinator("Coordinator", coordinator_script("A", "B").c_str(), rt::make_list(),
                         "conversation");
  coordinator.agent->register_delegation_agents({a.agent, b.agent});

  std::vector<A2AEvent> events = stream_all(
      *coordinator.agent, "Plan it", rt::Map{{"configurable", rt::Value::map({{"conversation", "T1"}})}});
  EXPECT_EQ(rendezvous.met, 2) << "the delegations did not overlap";
  EXPECT_EQ(rendezvous.threads, (std::vector<std::string>{"T1", "T1"}));

  const int announced = find(events, [](const A2AEvent& e) {
    return is(e, A2AStreamEventType::TOOL_CALL) && meta(e, "agent_name") == rt::Value("Coordinator");
  });
  ASSERT_GE(announced, 0) << dump(events);
  const rt::Value parent_step = meta(events[announced], "step_id");
  expect_linked(events, delegated(events, "A", "x_1", "call_1"), parent_step, "[A] A finished x");
  expect_linked(events, delegated(events, "B", "y_1", "call_2"), parent_step, "[B] B finished y");
  EXPECT_TRUE(events.back().get("is_final").truthy());
  EXPECT_EQ(events.back().get("content"), rt::Value("All done."));
}

TEST_F(DelegationEndToEnd, TwoParallelDelegationsToOneSubAgentKeepTheirOwnLinks) {
  Rendezvous rendezvous;
  ModelAgent a("A", worker_script("A").c_str(), rt::Value::list({meeting_tool(&rendezvous, "thread_id")}),
               "thread_id");
  ModelAgent coordinator("Coordinator", coordinator_script("A", "A").c_str(), rt::make_list(), "thread_id");
  coordinator.agent->register_delegation_agents({a.agent});

  std::vector<A2AEvent> events = stream_all(*coordinator.agent, "Plan it",
                                            rt::Map{{"configurable", rt::Value::map({{"thread_id", "T2"}})}});
  EXPECT_EQ(rendezvous.met, 2) << "the delegations did not overlap";
  EXPECT_EQ(rendezvous.threads, (std::vector<std::string>{"T2", "T2"}));
  const int announced = find(events, [](const A2AEvent& e) {
    return is(e, A2AStreamEventType::TOOL_CALL) && meta(e, "agent_name") == rt::Value("Coordinator");
  });
  ASSERT_GE(announced, 0) << dump(events);
  const rt::Value parent_step = meta(events[announced], "step_id");
  const Delegated x = delegated(events, "A", "x_1", "call_1");
  const Delegated y = delegated(events, "A", "y_1", "call_2");
  expect_linked(events, x, parent_step, "[A] A finished x");
  expect_linked(events, y, parent_step, "[A] A finished y");
  EXPECT_NE(meta(events[x.call], "step_id"), meta(events[y.call], "step_id"));
}

TEST_F(DelegationEndToEnd, ARemoteSubAgentOnTheCoordinatorsLoopAnswersWhole) {
  executor_test::ReactA2AServer remote;  // the weather agent, token streaming on
  ModelAgent coordinator("Coordinator", R"({"rules": [
    {"after_tool": true, "reply": {"content": "Relayed."}},
    {"reply": {"tool_calls": [{"id": "call_r", "name": "echo", "arguments": {"query": "What is the weather in Paris?"}}]}}
  ]})",
                         rt::make_list(), "thread_id");
  rt::run([&]() -> rt::Awaitable<bool> {
    auto published = std::make_unique<executor_test::PublishedAgent>(remote.agent);
    coordinator.agent->register_a2a_agents({a2a_test::echo_card(published->url)});
    auto answer_of = [&](std::string thread) -> rt::Awaitable<rt::Value> {
      auto stream = coordinator.agent->arun_a2a_stream(
          "Ask the remote agent", rt::Map{{"configurable", rt::Value::map({{"thread_id", thread}})}});
      rt::Value output;
      while (std::optional<A2AEvent> event = co_await stream.next())
        if (is(*event, A2AStreamEventType::TOOL_RESULT)) output = event->get("tool_info").get("output");
      co_return output;
    };
    EXPECT_EQ(co_await answer_of("R1"), rt::Value("Paris is sunny."));

    co_await published->http.stop(std::chrono::milliseconds(100));
    published.reset();
    const rt::Value offline = co_await answer_of("R2");
    EXPECT_TRUE(offline.is_text() && !offline.as_text().empty()) << offline.repr();
    EXPECT_EQ(offline.as_text().find("A2A communication with"), std::string::npos) << offline.repr();
    co_return true;
  }());
}

// A loop of delegations, an agent delegating to itself, ends at the agent's max_delegation_depth:
// the delegation past it is refused with a text that names the bound, the model of the deepest run
// answers from it, and every run up the chain answers in turn. Over A2A the waits hold no worker
// thread, so a chain longer than the worker pool ends as well. The default budget of delegations
// leaves a chain to the depth (each hop keeps half of it).
TEST_F(DelegationEndToEnd, ADelegationLoopEndsAtTheBoundWithATextThatNamesIt) {
  struct Case {
    const char* name;
    bool over_a2a;
    std::int64_t max_delegation_depth;
    std::int64_t max_delegations = ornil_agents::utils::DEFAULT_MAX_DELEGATIONS;
  };
  const Case cases[] = {
      {"to itself over A2A, the default bounds", true, ornil_agents::utils::DEFAULT_MAX_DELEGATION_DEPTH},
      {"to itself over A2A, a chain longer than the worker pool", true, 40, std::int64_t{1} << 50},
      {"to itself as its own sub-agent, the default bounds", false,
       ornil_agents::utils::DEFAULT_MAX_DELEGATION_DEPTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "echo" is the published card's name; "Loop" the agent's, which names its delegation tool.
    const std::string tool = c.over_a2a ? "echo" : "delegate_to_Loop";
    ModelAgent loop("Loop", R"({"rules": [
      {"after_tool": true, "reply": {"content": "Relayed."}},
      {"reply": {"tool_calls": [{"id": "call_self", "name": ")" + tool + R"(", "arguments": {"query": "relay"}}]}}
    ]})", rt::make_list());
    loop.agent->max_delegation_depth = c.max_delegation_depth;
    loop.agent->max_delegations = c.max_delegations;
    rt::Value answer = rt::run([&]() -> rt::Awaitable<rt::Value> {
      // Bounded for a regression alone: an endless chain, or one stalled for want of workers.
      constexpr double kBound = 60;
      const rt::Value unanswered("no answer within the bound");
      if (!c.over_a2a) {
        loop.agent->register_delegation_agents({loop.agent});
        rt::Awaitable<rt::Map> run = loop.agent->arun("relay", rt::Map{});
        std::optional<rt::Map> result;
        try {
          result = co_await rt::wait_for(std::move(run), kBound);
        } catch (const rt::TimeoutError&) {
        }
        co_return result ? result->get("output") : unanswered;
      }
      executor_test::PublishedAgent published(loop.agent);
      const ornil::a2a::AgentCard card = a2a_test::echo_card(published.url);
      loop.agent->register_a2a_agents({card});
      rt::Awaitable<rt::Map> send = ornil_agents::utils::A2AConnector::asend_to_agent(card, rt::Value("relay"));
      std::optional<rt::Map> reply;
      try {
        reply = co_await rt::wait_for(std::move(send), kBound);
      } catch (const rt::TimeoutError&) {
      }
      co_await published.http.stop(std::chrono::milliseconds(100));
      co_return reply ? reply->get("content") : unanswered;
    }());
    EXPECT_EQ(answer, rt::Value("Relayed."));
    // One run at each depth from the first (none, or 0 over A2A) to the bound, each one model turn
    // before its delegation; the last delegation's result is the refusal.
    int runs = 0;
    std::vector<std::string> results;
    for (const auto& request : loop.fake->requests()) {
      const rt::Value last = request.body.get("messages").as_list().back();
      if (last.get("role") == rt::Value("tool"))
        results.push_back(last.get("content").str());
      else
        ++runs;
    }
    EXPECT_EQ(runs, c.max_delegation_depth + 1);
    const std::string refusal = "Delegation refused: depth " + std::to_string(c.max_delegation_depth + 1) +
                                " is past max_delegation_depth (" + std::to_string(c.max_delegation_depth) + ")";
    ASSERT_FALSE(results.empty());
    EXPECT_NE(results.front().find(refusal), std::string::npos) << results.front();
    // The agent holds itself through its delegation tool, which its model invoker keeps declared
    // too: dropped from both, so that it goes.
    loop.agent->delegation_tool_manager->registered_agents.clear();
    loop.agent->delegation_tool_manager->clear_tools();
    loop.agent->update_regular_tools(rt::make_list());
    loop.agent->lm_invoker->set_tools({});
  }
}

// What the scripted model server saw of an agent's runs: the runs (a request that follows no tool
// result opens one; by its question), and the tool results the runs read.
struct SeenRuns {
  std::vector<std::string> questions;
  std::vector<std::string> results;

  std::size_t asked(const std::string& question) const {
    return static_cast<std::size_t>(std::count(questions.begin(), questions.end(), question));
  }
  std::size_t results_with(const std::string& text) const {
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(),
                      [&](const std::string& result) { return result.find(text) != std::string::npos; }));
  }
};

SeenRuns seen_runs(const ornil::fakes::FakeModelServer& fake) {
  SeenRuns seen;
  for (const auto& request : fake.requests()) {
    const rt::List& messages = request.body.get("messages").as_list();
    if (messages.back().get("role") != rt::Value("tool")) {
      seen.questions.push_back(messages.back().get("content").str());
      continue;
    }
    for (auto it = messages.rbegin(); it != messages.rend() && it->get("role") == rt::Value("tool"); ++it)
      seen.results.push_back(it->get("content").str());
  }
  return seen;
}

// Drops the agent's tools from its managers and its model invoker, which hold the agent itself
// when it delegates to itself, so that it goes.
void forget_own_tools(LangGraphReactAgent& agent) {
  agent.delegation_tool_manager->registered_agents.clear();
  agent.delegation_tool_manager->clear_tools();
  agent.a2a_tool_manager->clear_tools();
  agent.update_regular_tools(rt::make_list());
  agent.lm_invoker->set_tools({});
}

// The bounds set where the agent is built, entries of its configuration: each takes effect past a
// small value, the delegation loop ending with a tool result that names it.
TEST_F(DelegationEndToEnd, BoundsInTheAgentsConfigurationTakeEffect) {
  struct Case {
    const char* name;
    rt::Map config;
    bool over_a2a;
    std::string result;  // in a tool result the model read
  };
  const Case cases[] = {
      {"max_delegation_depth", rt::Map{{"max_delegation_depth", 2}}, true,
       "Delegation refused: depth 3 is past max_delegation_depth (2)"},
      {"max_delegations", rt::Map{{"max_delegations", 2}}, false, "delegations is spent (max_delegations 2)"},
      // The first remote call's stream is cut; the one below it is refused at depth 2.
      {"max_a2a_answer_size", rt::Map{{"max_a2a_answer_size", 256}, {"max_delegation_depth", 1}}, true,
       "a streamed reply sent more than max_answer_size (256 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = c.over_a2a ? "echo" : "delegate_to_Loop";
    ModelAgent loop("Loop",
                    R"({"rules": [
      {"after_tool": true, "reply": {"content": "Relayed."}},
      {"reply": {"tool_calls": [{"id": "call_self", "name": ")" +
                        tool + R"(", "arguments": {"query": "relay"}}]}}
    ]})",
                    rt::make_list(), "thread_id", c.config);
    const rt::Value answer = rt::run([&]() -> rt::Awaitable<rt::Value> {
      const rt::Value unanswered("no answer within the bound");  // a regression alone waits so long
      if (!c.over_a2a) {
        loop.agent->register_delegation_agents({loop.agent});
        std::optional<rt::Map> result;
        try {
          result = co_await rt::wait_for(loop.agent->arun("relay", rt::Map{}), 60);
        } catch (const rt::TimeoutError&) {
        }
        co_return result ? result->get("output") : unanswered;
      }
      executor_test::PublishedAgent published(loop.agent);
      const ornil::a2a::AgentCard card = a2a_test::echo_card(published.url);
      loop.agent->register_a2a_agents({card});
      std::optional<rt::Map> reply;
      try {
        reply = co_await rt::wait_for(
            ornil_agents::utils::A2AConnector::asend_to_agent(card, rt::Value("relay")), 60);
      } catch (const rt::TimeoutError&) {
      }
      co_await published.http.stop(std::chrono::milliseconds(100));
      co_return reply ? reply->get("content") : unanswered;
    }());
    EXPECT_EQ(answer, rt::Value("Relayed."));
    const SeenRuns seen = seen_runs(*loop.fake);
    std::string results;
    for (const std::string& result : seen.results) results += result + "\n";
    EXPECT_GT(seen.results_with(c.result), 0u) << results;
    forget_own_tools(*loop.agent);
  }
}

// A tree of delegations, an agent asking for three of itself in each turn, ends at the request's
// budget: whatever the request sets going makes at most max_delegations delegations, the ones past
// it refused with a text that names the bound. Over A2A each remote run gets a share of what its
// parent has left; as its own sub-agent the runs share one budget, so it is spent exactly. A
// self-delegating tree with one slot for remote calls at each depth ends too: a call waits only for
// calls of its own depth, never for its parent's.
TEST_F(DelegationEndToEnd, ATreeOfDelegationsEndsAtTheRequestsBudgetWithATextThatNamesIt) {
  struct Case {
    const char* name;
    bool over_a2a;
    std::int64_t max_delegations;
    std::size_t max_concurrent_a2a_calls;
  };
  const Case cases[] = {
      {"to itself over A2A, the default bounds", true, ornil_agents::utils::DEFAULT_MAX_DELEGATIONS,
       ornil_agents::utils::DEFAULT_MAX_CONCURRENT_A2A_CALLS},
      {"to itself over A2A, one slot at each depth", true, 40, 1},
      {"to itself as its own sub-agent, in a request's run", false,
       ornil_agents::utils::DEFAULT_MAX_DELEGATIONS, ornil_agents::utils::DEFAULT_MAX_CONCURRENT_A2A_CALLS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = c.over_a2a ? "echo" : "delegate_to_Tree";
    std::string calls;
    for (int i = 1; i <= 3; ++i)
      calls += std::string(i > 1 ? ", " : "") + R"({"id": "call_)" + std::to_string(i) + R"(", "name": ")" +
               tool + R"(", "arguments": {"query": "fan out"}})";
    ModelAgent tree("Tree",
                    R"({"rules": [
      {"after_tool": true, "reply": {"content": "Fanned."}},
      {"reply": {"tool_calls": [)" +
                        calls + R"(]}}
    ]})",
                    rt::make_list());
    tree.agent->max_delegations = c.max_delegations;
    tree.agent->max_concurrent_a2a_calls = c.max_concurrent_a2a_calls;
    if (!c.over_a2a) tree.agent->register_delegation_agents({tree.agent});
    rt::Value answer = rt::run([&]() -> rt::Awaitable<rt::Value> {
      executor_test::PublishedAgent published(tree.agent);
      const ornil::a2a::AgentCard card = a2a_test::echo_card(published.url);
      if (c.over_a2a) tree.agent->register_a2a_agents({card});
      rt::Value content("no answer within the bound");
      try {
        // Bounded for a regression alone: a tree without end, or one stalled on its slots.
        content = (co_await rt::wait_for(
                       ornil_agents::utils::A2AConnector::asend_to_agent(card, rt::Value("fan out")), 60))
                      .get("content");
      } catch (const rt::TimeoutError&) {
      }
      co_await published.http.stop(std::chrono::milliseconds(100));
      co_return content;
    }());
    EXPECT_EQ(answer, rt::Value("Fanned."));
    const SeenRuns seen = seen_runs(*tree.fake);
    const std::string bound = "(max_delegations " + std::to_string(c.max_delegations) + ")";
    // The first run is the request's; every other one is a delegation that ran.
    if (c.over_a2a) {
      EXPECT_LE(seen.questions.size(), static_cast<std::size_t>(c.max_delegations) + 1);
    } else {
      EXPECT_EQ(seen.questions.size(), static_cast<std::size_t>(c.max_delegations) + 1);
    }
    // The budget ends the tree; a branch that keeps half at each hop may meet the depth first.
    EXPECT_GT(seen.results_with(bound), 0u);
    EXPECT_EQ(seen.results_with("Delegation refused"),
              seen.results_with(bound) + seen.results_with("past max_delegation_depth (8)"));
    EXPECT_EQ(tree.agent->a2a_call_slots->calls(), 0u);
    forget_own_tools(*tree.agent);
  }
}

// Honest trees beside it: coordinators asking three specialists over A2A, each asking two helpers,
// all at once on one agent, complete untouched by the default budget; with one slot for remote
// calls at each depth the calls wait their turn and every tree still completes, none refused.
TEST_F(DelegationEndToEnd, CoordinatorsOfSpecialistsAndHelpersCompleteWithinTheDefaults) {
  const std::size_t slot_cases[] = {ornil_agents::utils::DEFAULT_MAX_CONCURRENT_A2A_CALLS, 1};
  for (const std::size_t slots : slot_cases) {
    SCOPED_TRACE("max_concurrent_a2a_calls " + std::to_string(slots));
    ModelAgent roles("Roles", R"({"rules": [
      {"after_tool": true, "reply": {"content": "Done."}},
      {"equals": "helper", "reply": {"content": "Helped."}},
      {"equals": "coordinate", "reply": {"tool_calls": [
        {"id": "s_1", "name": "echo", "arguments": {"query": "specialist"}},
        {"id": "s_2", "name": "echo", "arguments": {"query": "specialist"}},
        {"id": "s_3", "name": "echo", "arguments": {"query": "specialist"}}]}},
      {"equals": "specialist", "reply": {"tool_calls": [
        {"id": "h_1", "name": "echo", "arguments": {"query": "helper"}},
        {"id": "h_2", "name": "echo", "arguments": {"query": "helper"}}]}}
    ]})",
                     rt::make_list());
    roles.agent->max_concurrent_a2a_calls = slots;
    const int coordinators = 4;
    std::vector<rt::Value> answers = rt::run([&]() -> rt::Awaitable<std::vector<rt::Value>> {
      executor_test::PublishedAgent published(roles.agent);
      const ornil::a2a::AgentCard card = a2a_test::echo_card(published.url);
      roles.agent->register_a2a_agents({card});
      std::vector<rt::Task<rt::Map>> asked;
      for (int i = 0; i < coordinators; ++i)
        asked.push_back(
            rt::spawn(ornil_agents::utils::A2AConnector::asend_to_agent(card, rt::Value("coordinate"))));
      std::vector<rt::Value> contents;
      for (auto& task : asked) {
        try {
          // Bounded for a regression alone: calls stalled on their slots.
          contents.push_back((co_await rt::wait_for(task.wait(), 60)).get("content"));
        } catch (const rt::TimeoutError&) {
          contents.push_back(rt::Value("no answer within the bound"));
        }
      }
      co_await published.http.stop(std::chrono::milliseconds(100));
      co_return contents;
    }());
    EXPECT_EQ(answers, std::vector<rt::Value>(coordinators, rt::Value("Done.")));
    const SeenRuns seen = seen_runs(*roles.fake);
    EXPECT_EQ(seen.asked("specialist"), 3u * coordinators);
    EXPECT_EQ(seen.asked("helper"), 6u * coordinators);
    EXPECT_EQ(seen.results_with("Helped."), 6u * coordinators);
    EXPECT_EQ(seen.results_with("refused"), 0u);
    EXPECT_EQ(roles.agent->a2a_call_slots->calls(), 0u);
    forget_own_tools(*roles.agent);
  }
}

}  // namespace
