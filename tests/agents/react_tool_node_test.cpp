// The tools node: all calls of a turn run at once, their results fold in the order they finish
// into one state update, and a failing call (or a cancelled node) stops the calls still running. A
// turn runs at most max_tool_calls_per_turn calls, max_concurrent_tool_calls of them at a time.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/core/chunk.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/agents/react_tool_support.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using namespace react_tool_test;
using graph_agent_test::TestGraphAgent;
using rt::testing::owned;

// gtest builds a new fixture for each test, so no agent or log setup is shared between them. A
// test makes its agent with agent_with, hands run_node a state and reads the returned update.
// Tests that must look at something before the run is over create the node themselves and await it
// inside their own coroutine.
class ReactAgentToolNode : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;

  // The tools go in as one runtime list in the order given, which the test with two tools of one
  // name depends on. A tools value already set in options is overwritten; other settings, such as
  // the call bounds, are kept.
  static std::shared_ptr<TestGraphAgent> agent_with(std::vector<lc::ToolPtr> tools,
                                                    ReactAgentOptions options = graph_agent_test::named("runner")) {
    rt::List list;
    for (lc::ToolPtr& tool : tools) list.push_back(rt::Value(tool));
    options.tools = rt::Value(std::move(list));
    return make_agent<TestGraphAgent>(std::move(options));
  }
  static rt::Value run_node(TestGraphAgent& agent, rt::Value state, rt::Value config = {}) {
    lg::NodeFn node = agent._create_tool_node_logic();
    // The lambda captures node, state and config by reference. That holds because rt::run hands
    // back the node's value, so the coroutine has finished before these locals go away.
    return rt::run(owned([&]() -> rt::Awaitable<rt::Value> { co_return co_await node(state, config); }));
  }
};

TEST_F(ReactAgentToolNode, NothingToRunGivesAnEmptyUpdate) {
  auto agent = agent_with({answering_tool("echo", "ran")});
  auto tool_turn = turn({call("c1", "echo")});
  struct Case {
    const char* what;
    rt::Value state;
  };
  // Each row stops the node at a different point: no messages key, an empty list, a last message
  // that is not the model's, and a model message that asks for nothing. The expected value is an
  // empty map, not null.
  const Case cases[] = {
      {"no messages", rt::make_map()},
      {"an empty conversation", rt::Value::map({{"messages", rt::make_list()}})},
      {"a human message last", state_with(std::make_shared<lc::HumanMessage>("hi"))},
      {"a tool message last", state_with(std::make_shared<lc::ToolMessage>("done", "c0"))},
      {"an answer without tool calls", state_with(turn({}))},
  };
  for (const Case& c : cases) EXPECT_EQ(run_node(*agent, c.state), rt::make_map()) << c.what;

  // The same turn with a real call gives an empty update when the agent has no tools, and one
  // message when it has echo. The second check shows that the empty updates above come from the
  // states and not from an agent that cannot run anything.
  auto no_tools = agent_with({});
  EXPECT_EQ(run_node(*no_tools, state_with(tool_turn)), rt::make_map());
  EXPECT_EQ(run_node(*agent, state_with(tool_turn)).get("messages").as_list().size(), 1u);
}

// Three calls that can only end in the order second, third, first, and only once all three have
// started: the update folds them in that order over the state's earlier artifacts and metadata.
TEST_F(ReactAgentToolNode, CallsRunTogetherAndFoldInTheOrderTheyFinish) {
  int started = 0;
  // The events form a chain: first waits for third, third waits for second, and second waits until
  // all three have started. A node that ran its calls one after another would never get to the end
  // of this test.
  rt::Event all_started, third_may_end, first_may_end;
  auto note_start = [&] {
    if (++started == 3) all_started.set();
  };
  const rt::Value reference(ornil_core::Chunk::make("cited", rt::make_map()));
  auto first = async_tool("first", [&](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    note_start();
    co_await first_may_end.wait();
    // This call finishes last, so its winner replaces the one from second, and a1 lands behind a2.
    // Its previous_step_ids entry is there to show that the key does not reach the state's
    // metadata.
    co_return command(rt::Value::map(
        {{"result", "one"},
         {"artifacts", rt::Value::list({rt::Value::map({{"name", "a1"}})})},
         {"metadata", rt::Value::map({{"winner", "first"}, {"previous_step_ids", rt::Value::list({"s1"})}})},
         {"usage_metadata", usage(10, 5)}}));
  });
  auto second = async_tool("second", [&](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    note_start();
    co_await all_started.wait();
    // No co_await lies between setting the event and returning, so second finishes ahead of third,
    // the call it releases. Third does the same for first.
    third_may_end.set();
    // The key only_second is set by no other call, so it must survive the merge, while winner is
    // overwritten later. This is also the only call that gives references.
    co_return command(
        rt::Value::map({{"result", "two"},
                        {"artifacts", rt::Value::list({rt::Value::map({{"name", "a2"}})})},
                        {"metadata", rt::Value::map({{"winner", "second"}, {"only_second", 1}})},
                        {"references", rt::Value::list({reference})},
                        {"usage_metadata", usage(1, 2)}}));
  });
  auto third = async_tool("third", [&](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    note_start();
    co_await third_may_end.wait();
    first_may_end.set();
    // A plain text result adds a message but no artifacts, metadata or usage, so the totals below
    // come from first and second alone.
    co_return rt::Value("three");
  });
  auto agent = agent_with({first, second, third});
  const rt::Value earlier_artifacts =
      rt::Value::list({rt::Value::map({{"name", "e1"}}), rt::Value::map({{"name", "e2"}})});
  // The winner key collides with the calls' metadata on purpose, and tool_configs does not.
  // Together they show that calls override the request's entries but do not drop the others.
  const rt::Value request_metadata =
      rt::Value::map({{"tool_configs", rt::make_map()}, {"winner", "request"}});
  const rt::Value state = state_with(turn({call("c1", "first"), call("c2", "second"), call("c3", "third")}),
                                     {{"artifacts", earlier_artifacts}, {"metadata", request_metadata}});

  const rt::Value update = run_node(*agent, state);

  // The keys are compared as a vector, so their order in the update is checked as well as their
  // presence.
  EXPECT_EQ(update.as_map().keys(),
            (std::vector<std::string>{"messages", "artifacts", "references", "metadata", "total_usage"}));
  std::vector<std::string> order;
  // Each answer is joined with its call id, because position no longer tells which call a message
  // belongs to once the results fold in finishing order.
  for (const auto& message : tool_messages(update))
    order.push_back(message->tool_call_id + "=" + message->text());
  EXPECT_EQ(order, (std::vector<std::string>{"c2=two", "c3=three", "c1=one"}));
  // The state's own list, the step's artifacts appended in order of completion.
  EXPECT_TRUE(update.get("artifacts").is(earlier_artifacts));
  // The names are read from earlier_artifacts, not from the update, to show that the node appended
  // to the very list the state holds: e1 and e2 were there, then a2 from second, then a1 from
  // first.
  std::vector<std::string> artifact_names;
  for (const rt::Value& artifact : earlier_artifacts.as_list())
    artifact_names.push_back(artifact.get("name").as_text());
  EXPECT_EQ(artifact_names, (std::vector<std::string>{"e1", "e2", "a2", "a1"}));
  EXPECT_EQ(update.get("references"), rt::Value::list({reference}));
  // The last call to finish wins a shared key; step linkage stays out; the request's entries stay,
  // and the request's own mapping is not changed.
  EXPECT_EQ(update.get("metadata"),
            rt::Value::map({{"tool_configs", rt::make_map()}, {"winner", "first"}, {"only_second", 1}}));
  // The request's keys keep their places even when a call changes the value, and new keys go to
  // the end.
  EXPECT_EQ(update.get("metadata").as_map().keys(),
            (std::vector<std::string>{"tool_configs", "winner", "only_second"}));
  EXPECT_EQ(request_metadata.get("winner"), rt::Value("request"));
  // The figures are added per field over the calls that report usage: 10 + 1 = 11 and 5 + 2 = 7.
  EXPECT_EQ(update.get("total_usage"), usage(11, 7));
}

TEST_F(ReactAgentToolNode, TheStateUpdateCarriesOnlyWhatTheCallsGave) {
  const std::vector<lc::UsageMetadata> no_usage;
  const std::vector<lc::UsageMetadata> one_usage{lc::UsageMetadata::from_value(usage(3, 4))};
  struct Case {
    const char* what;
    rt::Map delta;
    rt::Value state_metadata;
    std::vector<std::string> keys;
    // Left null when the update must have no metadata key, since get on the update then gives null
    // too.
    rt::Value metadata;
  };
  // The first row has request metadata but an empty delta, and the metadata is not echoed back. In
  // the second row the delta holds nothing but step linkage, so after that is left out there is no
  // metadata key either. The third row keeps k = 2 and copes with null request metadata.
  const Case cases[] = {
      {"nothing", {}, rt::Value::map({{"k", 1}}), {"messages", "artifacts"}, {}},
      {"only step linkage",
       {{"previous_step_ids", rt::Value::list({"s"})}},
       {},
       {"messages", "artifacts"},
       {}},
      {"linkage and a key, no request metadata",
       {{"previous_step_ids", rt::Value::list({"s"})}, {"k", 2}},
       {},
       {"messages", "artifacts", "metadata"},
       rt::Value::map({{"k", 2}})},
  };
  for (const Case& c : cases) {
    // No messages and an empty artifact list are passed in, yet both keys are expected in each
    // row; references, metadata and total_usage appear only when there is something to put in
    // them.
    const rt::Value update = LangGraphReactAgent::_build_tool_state_updates({}, rt::make_list(), {}, c.delta,
                                                                            no_usage, c.state_metadata);
    EXPECT_EQ(update.as_map().keys(), c.keys) << c.what;
    EXPECT_EQ(update.get("metadata"), c.metadata) << c.what;
  }
  // One call's usage is the total as it is; no usage, no total.
  EXPECT_EQ(LangGraphReactAgent::_process_tool_usage(one_usage), one_usage[0]);
  EXPECT_FALSE(LangGraphReactAgent::_process_tool_usage(no_usage).has_value());
}

TEST_F(ReactAgentToolNode, StepsWithoutEarlierArtifactsStartANewListAndTheLaterToolOfANameRuns) {
  auto agent = agent_with({answering_tool("twin", "earlier"), answering_tool("twin", "later")});
  // Both tools of the same name stay in resolved_tools; the choice of the later one shows only
  // when a call is run by name.
  ASSERT_EQ(agent->resolved_tools.size(), 2u);
  for (const rt::Value& artifacts : {rt::Value(), rt::make_list()}) {
    rt::Map extra;
    // The null case leaves the key out of the state altogether, so the two passes cover a missing
    // list and an empty one.
    if (!artifacts.is_null()) extra.set("artifacts", artifacts);
    const rt::Value update = run_node(*agent, state_with(turn({call("c1", "twin")}), extra));
    EXPECT_EQ(tool_messages(update).at(0)->text(), "later");
    EXPECT_EQ(update.get("artifacts"), rt::make_list());
    // An empty list in the state is not reused, unlike the filled one in the folding test, which
    // is extended in place. Code that holds on to an empty list therefore does not see the step's
    // artifacts.
    EXPECT_FALSE(update.get("artifacts").is(artifacts));
  }
}

// A call without an id is answered under a new one, which the model's message then carries too,
// so the next turn pairs the result with its call.
TEST_F(ReactAgentToolNode, ACallWithoutAnIdGetsOneOnTheMessageAndTheResult) {
  auto agent = agent_with({answering_tool("echo", "ran")});
  // A missing id and an empty one must be treated alike.
  for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // The test keeps its own pointer to the message, because the node writes the new id into that
    // same object instead of returning a changed copy.
    auto ai = turn({lc::ToolCall{.id = id, .name = "echo", .args = {}}});
    const rt::Value update = run_node(*agent, state_with(ai));
    ASSERT_TRUE(ai->tool_calls[0].id.has_value());
    // regex_match needs the whole text to fit, so tool_call_0a1b2c3d passes, while a shorter,
    // longer or upper-case suffix does not.
    EXPECT_TRUE(std::regex_match(*ai->tool_calls[0].id, std::regex("tool_call_[0-9a-f]{8}")));
    EXPECT_EQ(tool_messages(update).at(0)->tool_call_id, *ai->tool_calls[0].id);
  }
}

// One call whose result cannot be built: the node raises it, and the call still waiting is
// cancelled and has ended before the error comes out.
TEST_F(ReactAgentToolNode, AFailingCallStopsTheOthersBeforeTheErrorComesOut) {
  rt::Event slow_started;
  bool slow_ended = false;
  auto slow = async_tool("slow", [&](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    // The destructor runs however the coroutine body is left, so the flag also records an end by
    // cancellation, where the co_return below is not reached.
    struct Ended {
      bool& flag;
      ~Ended() { flag = true; }
    } ended{slow_ended};
    slow_started.set();
    co_await rt::sleep(60);
    co_return rt::Value("too late");
  });
  auto broken = async_tool("broken", [&](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    // Waiting here makes sure slow is already inside its body. If broken failed earlier, slow
    // could be cancelled before its guard existed, and the flag would stay false.
    co_await slow_started.wait();
    // The tool itself succeeds; it is the conversion of its output that raises. That is why the
    // error leaves the node instead of becoming the call's error text, as an exception thrown by a
    // tool does.
    co_return command(rt::Value("not a mapping"));
  });
  auto agent = agent_with({slow, broken});
  lg::NodeFn node = agent->_create_tool_node_logic();
  const rt::Value state = state_with(turn({call("c1", "slow"), call("c2", "broken")}));
  bool ended_before_error = false;
  EXPECT_THROW(rt::run(owned([&]() -> rt::Awaitable<void> {
                 try {
                   co_await node(state, {});
                 } catch (const rt::TypeError&) {
                   // The flag is copied at the moment the error arrives. Read after rt::run had
                   // returned, it could not tell whether slow ended before the error or only
                   // during the run's shutdown.
                   ended_before_error = slow_ended;
                   throw;
                 }
               })),
               rt::TypeError);
  EXPECT_TRUE(ended_before_error);
}

// Whatever a tool raises, a standard exception of any kind too, is its call's error text; the turn's
// other call keeps its result.
TEST_F(ReactAgentToolNode, AnyExceptionOfAToolIsItsCallsResultBesideTheOthers) {
  struct Case {
    const char* what;
    lc::ToolPtr tool;
    std::string text;
  };
  // The rows cross blocking and asynchronous tools with different exception types. std::bad_alloc
  // does not derive from std::runtime_error or std::logic_error, so a handler for those two would
  // miss it. Its row relies on the text the standard library returns from what().
  const Case cases[] = {
      {"a blocking tool out of memory",
       blocking_tool("failing",
                     [](const rt::Map&, const lc::RunnableConfig&) -> rt::Value { throw std::bad_alloc(); }),
       "std::bad_alloc"},
      {"an asynchronous tool out of memory",
       async_tool("failing",
                  [](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
                    // The suspension makes this failure come after the tool has been resumed; the
                    // last row fails without suspending first.
                    co_await rt::sleep(0);
                    throw std::bad_alloc();
                  }),
       "std::bad_alloc"},
      {"a blocking tool out of range",
       blocking_tool("failing",
                     [](const rt::Map&, const lc::RunnableConfig&) -> rt::Value {
                       throw std::out_of_range("no such row");
                     }),
       "no such row"},
      {"an asynchronous tool with a standard error",
       async_tool("failing",
                  [](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
                    throw std::runtime_error("disk full");
                    // Never reached, but this body has no co_await, so the co_return is what makes
                    // the lambda a coroutine. Without it the exception would leave the plain call
                    // and not the await.
                    co_return rt::Value();
                  }),
       "disk full"},
  };
  for (const Case& c : cases) {
    auto agent = agent_with({c.tool, answering_tool("echo", "ran")});
    const rt::Value update = run_node(*agent, state_with(turn({call("c1", "failing"), call("c2", "echo")})));
    // Keyed by call id, because the test does not fix which of the two calls finishes first.
    std::map<std::string, std::string> results;
    for (const auto& message : tool_messages(update))
      results[message->tool_call_id] = message->content.text();
    EXPECT_EQ(results, (std::map<std::string, std::string>{
                           {"c1", "Error executing tool 'failing': " + c.text}, {"c2", "ran"}}))
        << c.what;
  }
}

TEST_F(ReactAgentToolNode, ACancelledNodeStopsItsCallsBeforeItEnds) {
  rt::Event started;
  bool ended = false;
  auto slow = async_tool("slow", [&](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    struct Ended {
      bool& flag;
      ~Ended() { flag = true; }
    } guard{ended};
    started.set();
    co_await rt::sleep(60);
    co_return rt::Value("too late");
  });
  auto agent = agent_with({slow});
  lg::NodeFn node = agent->_create_tool_node_logic();
  const rt::Value state = state_with(turn({call("c1", "slow")}));
  bool ended_when_node_ended = false;
  rt::run(owned([&]() -> rt::Awaitable<void> {
    // The node runs as a task of its own so that this coroutine can cancel it from outside.
    // Waiting for started first ensures that the tool has built its guard by then.
    rt::Task<rt::Value> running = rt::spawn(node(state, {}));
    co_await started.wait();
    running.cancel();
    EXPECT_THROW(co_await running.wait(), rt::CancelledError);
    // Copied right after the node's end is seen and while the loop is still running, so a call
    // that was merely cleaned up later would leave this false.
    ended_when_node_ended = ended;
  }));
  EXPECT_TRUE(ended_when_node_ended);
}

// Blocking tools run on the worker pool: two of one turn that each wait for the other to start
// both finish, which they could not if either held the loop.
TEST_F(ReactAgentToolNode, BlockingToolsOfOneTurnRunAtTheSameTime) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  // Both tools share this function and run it on different threads, so arrived is read and changed
  // only under the mutex.
  auto meet = [&](const rt::Map&, const lc::RunnableConfig&) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // The first tool in sees arrived == 1 and waits; the second makes it 2 and wakes it, and its
    // own check passes at once. The time limit turns a one-by-one run into the answer \"waited
    // alone\" instead of a hang.
    const bool met = changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; });
    return rt::Value(met ? "met" : "waited alone");
  };
  auto agent = agent_with({blocking_tool("left", meet), blocking_tool("right", meet)});
  const rt::Value update = run_node(*agent, state_with(turn({call("c1", "left"), call("c2", "right")})));
  // The count must be asserted first, as the loop below would pass on an empty list.
  ASSERT_EQ(tool_messages(update).size(), 2u);
  for (const auto& message : tool_messages(update)) EXPECT_EQ(message->text(), "met");
}

// Five calls where at most two may run at once: never more than two are in their tool together,
// and all five finish.
TEST_F(ReactAgentToolNode, AtMostMaxConcurrentToolCallsRunTheirToolAtOnce) {
  int running = 0;
  int most = 0;
  auto busy = async_tool("busy", [&](rt::Map, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    most = std::max(most, ++running);
    // Suspending while counted as running gives the other calls a chance to enter. Without it each
    // call would count up and down in one go, and most would stay at 1 whatever the bound is.
    co_await rt::sleep(0);
    co_await rt::sleep(0);
    --running;
    co_return rt::Value("done");
  });
  ReactAgentOptions options = graph_agent_test::named("runner");
  options.max_concurrent_tool_calls = 2;
  auto agent = agent_with({busy}, std::move(options));
  std::vector<lc::ToolCall> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(call("c" + std::to_string(i), "busy"));
  const rt::Value update = run_node(*agent, state_with(turn(std::move(calls))));
  EXPECT_EQ(tool_messages(update).size(), 5u);
  // An exact match tests both sides: 1 would mean that the calls ran singly, and anything from 3
  // to 5 that the bound was not kept.
  EXPECT_EQ(most, 2);
}

// A turn asking for more calls than max_tool_calls_per_turn: the first ones run, each one past the
// bound is answered at once, first, as not run, in words the model reads; one warning says so.
TEST_F(ReactAgentToolNode, CallsPastMaxToolCallsPerTurnAreAnsweredAsNotRun) {
  std::vector<std::string> ran;
  auto echo = async_tool("echo", [&](rt::Map args, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    ran.push_back(args.get("n").as_text());
    co_return rt::Value("ran");
  });
  ReactAgentOptions options = graph_agent_test::named("runner");
  options.max_tool_calls_per_turn = 2;
  auto agent = agent_with({echo}, std::move(options));
  std::vector<lc::ToolCall> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(call("c" + std::to_string(i), "echo", {{"n", std::to_string(i)}}));
  // Created after the agent, so nothing logged while building it can enter the exact list of
  // warnings checked below.
  ornil::testing::LogCapture logs;
  const rt::Value update = run_node(*agent, state_with(turn(std::move(calls))));

  EXPECT_EQ(ran, (std::vector<std::string>{"0", "1"}));
  std::vector<std::string> answers;
  for (const auto& message : tool_messages(update)) answers.push_back(message->tool_call_id + ": " + message->text());
  const std::string not_run =
      "Tool 'echo' was not run: this turn asked for 4 tool calls, more than max_tool_calls_per_turn (2); ask "
      "for it again in a later turn.";
  // With four calls and a bound of 2, c0 and c1 run while c2 and c3 are refused. The refusals come
  // first because they wait for no tool, and each call id still gets exactly one answer.
  EXPECT_EQ(answers, (std::vector<std::string>{"c2: " + not_run, "c3: " + not_run, "c0: ran", "c1: ran"}));
  // One warning covers the whole turn, with 4 - 2 = 2 calls left out, not one warning for each
  // refused call.
  EXPECT_EQ(logs.messages(rt::logging::WARNING),
            (std::vector<std::string>{"Agent 'runner': the model asked for 4 tool calls in one turn, more than "
                                      "max_tool_calls_per_turn (2); the last 2 are answered as not run"}));
}

TEST_F(ReactAgentToolNode, ToolCallBoundsOfZeroAreRefused) {
  struct Case {
    // A pointer to member lets each row set one bound to zero while the other keeps its default,
    // so the error can come only from the bound under test.
    std::size_t ReactAgentOptions::*bound;
    const char* error;
  };
  const Case cases[] = {
      {&ReactAgentOptions::max_tool_calls_per_turn, "max_tool_calls_per_turn must be at least 1, got 0"},
      {&ReactAgentOptions::max_concurrent_tool_calls, "max_concurrent_tool_calls must be at least 1, got 0"},
  };
  for (const Case& c : cases) {
    ReactAgentOptions options = graph_agent_test::named("runner");
    options.*c.bound = 0;
    // Caught by hand because the text is compared as well as the type. The error is expected while
    // the agent is being made, before any turn runs.
    try {
      (void)make_agent<TestGraphAgent>(std::move(options));
      ADD_FAILURE() << c.error;
    } catch (const rt::ValueError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

}  // namespace
