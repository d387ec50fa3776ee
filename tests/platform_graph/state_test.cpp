// Channels, reducers, the input, routing, fan-out and the compile checks.
#include <gtest/gtest.h>

#include "graph_test_support.hpp"
#include "runtime/async/gather.hpp"

namespace ornil::lg {

namespace lc = ornil::lc;
namespace lg = ornil::lg;
namespace {

using namespace lg::testing;

// Runs small state graphs and checks how writes are merged into channels, how the next nodes are
// chosen, and which graphs are refused. The pattern is to declare channels in a StateSchema, add
// nodes and edges to a StateGraph, compile it, await ainvoke inside run_async and compare the
// final state map. A node returns a map of writes, and each write goes through the rule of its
// channel, which keeps the last value or reduces. The coroutine passed to run_async captures the
// test's locals by reference, so it has to finish before they go out of scope.
rt::Value messages(std::vector<rt::Value> items) {
  return rt::make_list(rt::List(items.begin(), items.end()));
}

TEST(AddMessages, MergesByIdAndGivesIdsToNewMessages) {
  struct Case {
    const char* name;
    rt::Value current;
    rt::Value update;
    std::vector<std::string> texts;
  };
  // A known id overwrites its entry where it stands, so [a#1, b#2] updated with [B#1] gives [B,
  // b]. An unknown or missing id appends. The same rule holds inside one update: b#2, B#2, C#2
  // leave a single entry, C.
  std::vector<Case> cases = {
      {"appends a list",
       messages({human("a", "1")}),
       messages({ai("b", "2"), human("c", "3")}),
       {"a", "b", "c"}},
      {"appends one message", messages({human("a", "1")}), ai("b", "2"), {"a", "b"}},
      {"replaces in place by id",
       messages({human("a", "1"), ai("b", "2")}),
       messages({ai("B", "1")}),
       {"B", "b"}},
      {"an id repeated in the update replaces its own earlier entry",
       messages({human("a", "1")}),
       messages({ai("b", "2"), ai("B", "2"), ai("C", "2")}),
       {"a", "C"}},
      {"appends messages without id",
       messages({human("a", "1")}),
       messages({ai("b"), ai("b")}),
       {"a", "b", "b"}},
      {"starts from none", rt::Value(), messages({human("a")}), {"a"}},
      {"takes the map form", rt::Value(), rt::Value::map({{"type", "human"}, {"content", "hi"}}), {"hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::Value merged = add_messages(c.current, c.update);
    EXPECT_EQ(texts(merged), c.texts);
    std::set<std::string> ids;
    for (const auto& entry : merged.as_list()) {
      // The cast is unchecked, so it relies on add_messages having turned the map form into a
      // message object as well.
      auto& message = static_cast<lc::BaseMessage&>(*entry.as_object());
      // ASSERT leaves the test here, before the next line would dereference an empty optional.
      ASSERT_TRUE(message.id.has_value());
      ids.insert(*message.id);
    }
    // The set drops repeats, so the sizes agree only if no id occurs twice. The two equal "b"
    // messages without id must therefore get different ids.
    EXPECT_EQ(ids.size(), merged.as_list().size()) << "every message has its own id";
  }
}

TEST(AddMessages, LeavesTheCurrentListAloneAndRefusesNonMessages) {
  rt::Value current = messages({human("a", "1")});
  (void)add_messages(current, messages({ai("b", "2")}));
  // The merged result was thrown away, so only an edit of the list in place could have moved the
  // size from 1.
  EXPECT_EQ(current.as_list().size(), 1u);
  EXPECT_THROW(add_messages(current, rt::Value(42)), rt::TypeError);
}

// A graph of one node that returns `update`, for looking at how channels take writes.
std::shared_ptr<const CompiledStateGraph> single_node(StateSchema schema, rt::Value update) {
  StateGraph graph(std::move(schema));
  // The node runs after this function has returned, so the lambda holds its own copy of the
  // update. The coroutine reads that copy through the closure, which the graph must keep alive
  // until the node is done.
  graph.add_node("node",
                 [update](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return update; });
  graph.set_entry_point("node");
  return graph.compile();
}

// Reducers get the held value first and the new write second. Both must be integers here.
rt::Value sum(const rt::Value& a, const rt::Value& b) { return a.as_int() + b.as_int(); }

TEST(Channels, TakeTheInputAndTheUpdatesByKind) {
  // "total" has no initial value while "counted" starts at 100, which is the difference the sums
  // below bring out.
  StateSchema schema = StateSchema()
                           .last_value("last")
                           .reducer("total", sum)
                           .reducer("counted", sum, rt::Value(100))
                           .last_value("untouched")
                           .messages();
  auto graph = single_node(schema, rt::Value::map({{"last", "node"}, {"total", 5}, {"counted", 5}}));
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value input = rt::Value::map({{"last", "input"}, {"total", 1}, {"counted", 1}});
    rt::Value state = co_await graph->ainvoke(input);
    EXPECT_EQ(state.at("last"), rt::Value("node"));
    // The input's 1 is stored without calling sum, then the node's 5 gives 1 + 5 = 6.
    EXPECT_EQ(state.at("total"), rt::Value(6)) << "first write stored as it is, then reduced";
    // 100 + 1 from the input + 5 from the node.
    EXPECT_EQ(state.at("counted"), rt::Value(106)) << "merged into the initial value from the input on";
    EXPECT_FALSE(state.contains("untouched")) << "a key holds nothing until written";
    EXPECT_FALSE(state.contains("messages"));
  });
}

TEST(Channels, EmptyUpdatesChangeNothingAndLiveObjectsStayThemselves) {
  auto live = std::make_shared<Command>(rt::Value("live"));
  // Both ways for a node to write nothing: a none value and a map without keys.
  for (rt::Value update : {rt::Value(), rt::make_map()}) {
    auto graph = single_node(StateSchema().last_value("object"), update);
    run_async([&]() -> rt::Awaitable<void> {
      rt::Value input = rt::Value::map({{"object", rt::Value(live)}});
      rt::Value state = co_await graph->ainvoke(input);
      // Compares addresses, because a copy with equal contents would pass a comparison by value.
      EXPECT_EQ(state.at("object").as_object().get(), live.get());
    });
  }
}

TEST(Channels, NodesSeeTheStateOfTheStepAndTheirOwnCopy) {
  StateGraph graph(StateSchema().last_value("seen").reducer(
      "log",
      [](const rt::Value& a, const rt::Value& b) {
        // The held list arrives as const and must stay as it is, so the reducer extends a copy and
        // returns that.
        rt::Value out = a.copy();
        out.as_list().push_back(b);
        return out;
      },
      rt::make_list()));
  graph.add_node("first", [](rt::Value state, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    state.as_map().set("scribbled", true);  // a node's own copy of the state
    co_return rt::Value::map({{"log", "first"}});
  });
  graph.add_node("second", [](rt::Value state, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    // Reads the log before this node's own write is merged, so "seen" ends one entry short of the
    // final log.
    co_return rt::Value::map({{"log", "second"}, {"seen", state.get("log")}});
  });
  graph.set_entry_point("first");
  graph.add_edge("first", "second");
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value input = rt::Value::map({{"log", "input"}});
    rt::Value state = co_await compiled->ainvoke(input);
    EXPECT_EQ(state.at("log"), rt::Value::list({"input", "first", "second"}));
    EXPECT_EQ(state.at("seen"), rt::Value::list({"input", "first"}));
    EXPECT_FALSE(state.contains("scribbled"));
  });
}

// agent -> (tools | END), tools -> agent; the router counts the agent's turns.
StateGraph agent_loop(int tool_turns) {
  // Neither channel has an initial value, so "tool_runs" is absent until the tools node has run
  // once.
  StateGraph graph(StateSchema().reducer("turns", sum).reducer("tool_runs", sum));
  graph.add_node("agent", [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    co_return rt::Value::map({{"turns", 1}});
  });
  graph.add_node("tools", [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    co_return rt::Value::map({{"tool_runs", 1}});
  });
  graph.set_entry_point("agent");
  graph.add_conditional_edges("agent",
                              [tool_turns](const rt::Value& state) {
                                // The router sees the state with the agent's latest turn already
                                // added. With tool_turns = 1 the first check is 1 <= 1, which goes
                                // to tools, and the second is 2 <= 1, which stops.
                                return state.at("turns").as_int() <= tool_turns ? std::string("continue")
                                                                                : std::string("stop");
                              },
                              {{"continue", "tools"}, {"stop", END}});
  graph.add_edge("tools", "agent");
  return graph;
}

TEST(Routing, ConditionalEdgesFollowThePathMap) {
  // Zero covers the run that stops after its first agent turn and never enters tools.
  for (int tool_turns : {0, 1, 3}) {
    auto graph = agent_loop(tool_turns).compile();
    run_async([&]() -> rt::Awaitable<void> {
      rt::Value state = co_await graph->ainvoke(rt::make_map());
      EXPECT_EQ(state.at("turns"), rt::Value(tool_turns + 1));
      // The default of 0 stands in for the missing key when tools never ran.
      EXPECT_EQ(state.get("tool_runs", 0), rt::Value(tool_turns));
    });
  }
}

TEST(Routing, ARouterWithoutPathMapNamesTheNode) {
  StateGraph graph(StateSchema().last_value("path"));
  graph.add_node("start",
                 [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return rt::Value(); });
  graph.add_node("left", [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    co_return rt::Value::map({{"path", "left"}});
  });
  graph.set_entry_point("start");
  // There is no fixed edge to "left", so it can run only if the returned string is taken as the
  // node's name.
  graph.add_conditional_edges("start", [](const rt::Value&) { return std::string("left"); });
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value state = co_await compiled->ainvoke(rt::make_map());
    EXPECT_EQ(state.at("path"), rt::Value("left"));
  });
}

TEST(Routing, FanOutRunsTheBranchesConcurrentlyAndAppliesBothUpdates) {
  // A plain int without a lock, which relies on the branches interleaving only at their co_await
  // points.
  auto both_started = std::make_shared<int>(0);
  auto gate = std::make_shared<rt::Event>();
  StateGraph graph(StateSchema().reducer("hits", sum).last_value("a").last_value("b"));
  graph.add_node("split",
                 [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return rt::Value(); });
  for (std::string name : {"a", "b"}) {
    graph.add_node(name, [=](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
      // The second branch to arrive opens the gate for both. If the branches ran one after the
      // other, the first would wait for ever and the test would hang instead of failing.
      if (++*both_started == 2) gate->set();
      co_await await_event(*gate);  // only returns once both branches are running
      co_return rt::Value::map({{"hits", 1}, {name, true}});
    });
    graph.add_edge("split", name);
    graph.add_edge(name, "join");
  }
  graph.add_node("join", [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    co_return rt::Value::map({{"hits", 10}});
  });
  graph.set_entry_point("split");
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value input = rt::Value::map({{"hits", 0}});
    rt::Value state = co_await compiled->ainvoke(input);
    // 0 + 1 + 1 from the branches + 10 from join. A second run of join would make it 22.
    EXPECT_EQ(state.at("hits"), rt::Value(12)) << "join runs once although two edges lead to it";
    EXPECT_EQ(state.at("a"), rt::Value(true));
    EXPECT_EQ(state.at("b"), rt::Value(true));
  });
}

TEST(Routing, OneCompiledGraphServesConcurrentRuns) {
  auto graph = agent_loop(2).compile();
  run_async([&]() -> rt::Awaitable<void> {
    std::vector<rt::Task<rt::Value>> tasks;
    // Run i starts at -i and stops when its turns reach 3, so it needs 3 + i agent turns and 2 + i
    // tool runs. For i = 7 that is ten and nine. The different lengths would show any state shared
    // between the runs.
    for (int i = 0; i < 8; ++i) tasks.push_back(rt::spawn(graph->ainvoke(rt::Value::map({{"turns", -i}}))));
    std::vector<rt::Value> states = co_await rt::gather(std::move(tasks));
    // Indexing by i relies on gather returning results in the order of the tasks.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(states[i].at("turns"), rt::Value(3)) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(states[i].at("tool_runs"), rt::Value(2 + i)) << i;
  });
}

TEST(Compile, RefusesGraphsThatCannotRun) {
  auto noop = [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return rt::Value(); };
  struct Case {
    const char* name;
    std::function<void(StateGraph&)> build;
  };
  // Each case receives a graph that already holds the node "a", so it adds just the one defect it
  // is named for.
  std::vector<Case> cases = {
      {"no entry point", [](StateGraph&) {}},
      {"unknown entry point", [](StateGraph& g) { g.set_entry_point("nowhere"); }},
      {"edge to unknown node",
       [](StateGraph& g) {
         g.set_entry_point("a");
         g.add_edge("a", "nowhere");
       }},
      {"edge from unknown node",
       [](StateGraph& g) {
         g.set_entry_point("a");
         g.add_edge("nowhere", "a");
       }},
      {"path to unknown node",
       [](StateGraph& g) {
         g.set_entry_point("a");
         g.add_conditional_edges("a", [](const rt::Value&) { return std::string("x"); }, {{"x", "nowhere"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces matter: with StateSchema() in their place this line would declare a function.
    StateGraph graph(StateSchema{});
    graph.add_node("a", noop);
    // Stands outside the EXPECT_THROW, so the builder calls must accept the unknown names and
    // leave the refusal to compile.
    c.build(graph);
    EXPECT_THROW(graph.compile(), InvalidGraphError);
  }
  StateGraph graph(StateSchema{});
  graph.add_node("a", noop);
  // A repeated node name, the reserved name END and a repeated key are refused by the call itself,
  // without waiting for compile.
  EXPECT_THROW(graph.add_node("a", noop), InvalidGraphError);
  EXPECT_THROW(graph.add_node(END, noop), InvalidGraphError);
  EXPECT_THROW(StateSchema().last_value("k").last_value("k"), InvalidGraphError);
}

}  // namespace
}  // namespace ornil::lg
