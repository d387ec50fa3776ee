// Every stream mode, custom items from concurrent child tasks, the pull discipline, and events.
#include <gtest/gtest.h>

#include "graph_test_support.hpp"
#include "runtime/async/gather.hpp"

namespace ornil::lg {

namespace lc = ornil::lc;
namespace lg = ornil::lg;
namespace {

using namespace lg::testing;

// Runs compiled graphs as streams and checks which parts come out, in what order, and how far a
// run may get ahead of its consumer. A test opens astream with a list of modes, or astream_events,
// and either drains it with collect or pulls with next(), which gives an empty optional at the
// end. Nodes send custom items through the writer they get from get_stream_writer. Where timing
// matters, node and consumer share counters and events through shared_ptr, so the checks rest on
// order and not on a clock.
std::vector<std::string> modes_of(const std::vector<StreamPart>& parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.push_back(part.mode);
  return out;
}

// agent -> tools -> agent -> END, each adding a message.
std::shared_ptr<const CompiledStateGraph> two_turns() {
  StateGraph graph(StateSchema().messages());
  graph.add_node("agent", [](rt::Value state, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    // The text carries the number of messages the agent found: 1 after the input "hi", giving
    // "turn 1", and 3 once its own message and the tool's are in, giving "turn 3".
    co_return rt::Value::map(
        {{"messages", ai("turn " + std::to_string(state.at("messages").as_list().size()))}});
  });
  graph.add_node("tools", [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    co_return rt::Value::map({{"messages", human("tool")}});
  });
  graph.set_entry_point("agent");
  graph.add_conditional_edges("agent", [](const rt::Value& state) {
    // After the agent's first turn there are 2 messages, which leads to tools. After its second
    // there are 4, which ends the run. Without a path map the returned string is the target
    // itself, END included.
    return state.at("messages").as_list().size() < 4 ? std::string("tools") : std::string(END);
  });
  graph.add_edge("tools", "agent");
  return graph.compile();
}

TEST(Streaming, ValuesAndUpdatesFollowTheSteps) {
  auto graph = two_turns();
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value input = rt::Value::map({{"messages", human("hi")}});
    std::vector<std::string> modes{"values", "updates"};
    auto parts = co_await collect(graph->astream(input, {}, modes));
    // One snapshot for the input, then an update followed by a snapshot for each of the three
    // steps: 1 + 3 * 2 = 7.
    EXPECT_EQ(modes_of(parts), (std::vector<std::string>{"values", "updates", "values", "updates", "values",
                                                         "updates", "values"}));
    // A failed EXPECT does not stop the test, so this keeps the indexes below in range. ASSERT is
    // no use here, as its plain return is not allowed in a coroutine.
    if (parts.size() != 7) co_return;
    EXPECT_EQ(texts(parts[0].data.at("messages")), (std::vector<std::string>{"hi"})) << "the input snapshot";
    // An update is a map keyed by the node that wrote it.
    EXPECT_EQ(parts[1].data.as_map().keys(), (std::vector<std::string>{"agent"}));
    EXPECT_EQ(parts[3].data.as_map().keys(), (std::vector<std::string>{"tools"}));
    EXPECT_EQ(texts(parts[6].data.at("messages")),
              (std::vector<std::string>{"hi", "turn 1", "tool", "turn 3"}));
  });
}

TEST(Streaming, CustomItemsFromChildTasksInterleaveAndArriveWhileTheNodeRuns) {
  auto consumer_saw_last = std::make_shared<rt::Event>();
  StateGraph graph(StateSchema().last_value("done"));
  graph.add_node("tools", [consumer_saw_last](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    auto turn_a = std::make_shared<rt::Event>();
    auto turn_b = std::make_shared<rt::Event>();
    // Two tool tasks taking turns; each finds the writer through the context it inherited.
    auto tool = [](std::string name, std::shared_ptr<rt::Event> mine,
                   std::shared_ptr<rt::Event> theirs) -> rt::Awaitable<void> {
      StreamWriter writer = get_stream_writer();
      for (int i = 1; i <= 2; ++i) {
        co_await await_event(*mine);
        // An event stays set until cleared. Without this the tool's second wait would return at
        // once and the strict alternation would be lost.
        mine->clear();
        co_await writer(rt::Value(name + std::to_string(i)));
        // Passes the turn only after the write has completed, which fixes the order a1, b1, a2,
        // b2.
        theirs->set();
      }
    };
    std::vector<rt::Task<void>> tasks;
    tasks.push_back(rt::spawn(tool("a", turn_a, turn_b)));
    tasks.push_back(rt::spawn(tool("b", turn_b, turn_a)));
    // Gives the first turn to "a". Until then both tools wait on their own events, and the gather
    // below would never finish.
    turn_a->set();
    (void)co_await rt::gather(std::move(tasks));
    co_await await_event(*consumer_saw_last);  // would never come if items waited for the node's end
    co_return rt::Value::map({{"done", true}});
  });
  graph.set_entry_point("tools");
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    std::vector<std::string> modes{"custom", "updates"};
    auto stream = compiled->astream(rt::make_map(), {}, modes);
    std::vector<std::string> seen;
    for (;;) {
      std::optional<StreamPart> part = co_await stream.next();
      if (!part) break;
      // Custom items here are text, while an update is a map whose first key names the node, so
      // each part becomes a label such as "custom:a1" or "updates:tools".
      seen.push_back(part->mode + ":" +
                     (part->mode == "custom" ? part->data.as_text() : part->data.as_map().keys()[0]));
      // The node is still waiting at this point, and its update can only follow once this event
      // lets it return.
      if (seen.back() == "custom:b2") consumer_saw_last->set();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"custom:a1", "custom:b1", "custom:a2", "custom:b2",
                                              "updates:tools"}));
  });
}

TEST(Streaming, TheRunWaitsForTheConsumer) {
  // Has to be larger than STREAM_BUFFER_SIZE + 1, or the bound checked below would hold even for a
  // run that never waits.
  constexpr int kItems = 100;
  auto written = std::make_shared<int>(0);
  StateGraph graph(StateSchema{});
  graph.add_node("chatty", [written](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    StreamWriter writer = get_stream_writer();
    for (int i = 0; i < kItems; ++i) {
      co_await writer(rt::Value(i));
      // Counts a write only after the writer has returned, so one still waiting for room is not
      // included.
      ++*written;
    }
    co_return rt::Value();
  });
  graph.set_entry_point("chatty");
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    std::vector<std::string> modes{"custom"};
    auto stream = compiled->astream(rt::make_map(), {}, modes);
    std::optional<StreamPart> first = co_await stream.next();
    EXPECT_TRUE(first && first->data == rt::Value(0));
    for (int turn = 0; turn < 50; ++turn) co_await rt::sleep(0);  // give the run every chance to run ahead
    // At most a full buffer plus the one item the consumer has already taken.
    EXPECT_LE(*written, static_cast<int>(STREAM_BUFFER_SIZE) + 1);
    // Starts at 1 because item 0 was pulled above.
    int received = 1;
    for (;;) {
      std::optional<StreamPart> part = co_await stream.next();
      if (!part) break;
      // The counter is both the expected value and the tally, so a lost, repeated or reordered
      // item shows up here.
      EXPECT_EQ(part->data, rt::Value(received++));
    }
    EXPECT_EQ(received, kItems);
  });
}

// The node of each step records how many items the consumer had finished with when it started: in
// lockstep that is every item before it, however slow the consumer; without, the run is ahead.
TEST(Streaming, InLockstepAStepStartsOnlyAfterTheConsumerFinishedTheItemsBeforeIt) {
  for (bool lockstep : {true, false}) {
    auto handled = std::make_shared<int>(0);
    auto seen_at_start = std::make_shared<std::vector<int>>();
    StateGraph graph(StateSchema().messages());
    graph.add_node("agent",
                   [handled, seen_at_start](rt::Value state, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
                     // Recorded before the node writes anything of its own, so the number covers
                     // earlier items only.
                     seen_at_start->push_back(*handled);
                     co_await get_stream_writer()(rt::Value("note"));
                     co_return rt::Value::map(
                         {{"messages", ai("turn " + std::to_string(state.at("messages").as_list().size()))}});
                   });
    graph.set_entry_point("agent");
    graph.add_conditional_edges("agent", [](const rt::Value& state) {
      // The agent leads back to itself while there are fewer than 4 messages. Starting from one
      // message, that makes three steps.
      return state.at("messages").as_list().size() < 4 ? std::string("agent") : std::string(END);
    });
    auto compiled = graph.compile();
    run_async([&]() -> rt::Awaitable<void> {
      std::vector<std::string> modes{"values", "custom"};
      auto stream = compiled->astream(rt::Value::map({{"messages", human("hi")}}), {}, modes,
                                      StreamOptions{.lockstep = lockstep});
      for (;;) {
        std::optional<StreamPart> part = co_await stream.next();
        if (!part) break;
        // The pause comes before the count, so an item that was pulled but not yet dealt with does
        // not count as handled.
        for (int turn = 0; turn < 20; ++turn) co_await rt::sleep(0);  // a consumer that takes its time
        ++*handled;
      }
    });
    // Items before step n: the input snapshot, then a note and a snapshot per earlier step.
    if (lockstep) {
      // Step 1 starts after the input snapshot alone, and each step adds two items: 1, 1 + 2 = 3,
      // 3 + 2 = 5.
      EXPECT_EQ(*seen_at_start, (std::vector<int>{1, 3, 5}));
    } else {
      // How far the run gets ahead depends on scheduling, so only a difference from the lockstep
      // counts is required.
      EXPECT_NE(*seen_at_start, (std::vector<int>{1, 3, 5})) << "without lockstep the run goes ahead";
    }
  }
}

TEST(Streaming, ClosingTheStreamEndsTheRun) {
  auto ended = std::make_shared<rt::Event>();
  StateGraph graph(StateSchema{});
  graph.add_node("endless", [ended](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    // The loop below has no exit of its own, so the signal comes from this destructor, when the
    // coroutine is unwound or its frame destroyed.
    struct OnEnd {
      std::shared_ptr<rt::Event> signal;
      ~OnEnd() { signal->set(); }
    } on_end{ended};
    StreamWriter writer = get_stream_writer();
    for (int i = 0;; ++i) co_await writer(rt::Value(i));
  });
  graph.set_entry_point("endless");
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    {
      std::vector<std::string> modes{"custom"};
      auto stream = compiled->astream(rt::make_map(), {}, modes);
      // Pulling items first makes sure the node is running and on_end exists. Closing a stream
      // whose node had not started could leave the event unset for ever.
      for (int i = 0; i < 3; ++i) (void)co_await stream.next();
      co_await stream.aclose();
    }
    // Hangs if the node outlives the closed stream.
    co_await await_event(*ended);
  });
}

TEST(Streaming, MessagesCarryTokenChunksWithTheirMetadata) {
  StateGraph graph(StateSchema().messages());
  graph.add_node("agent", [](rt::Value, lc::RunnableConfig config) -> rt::Awaitable<rt::Value> {
    std::vector<std::string> tokens{"Hel", "lo"};
    // The tokens are a local of this coroutine, so they stay alive in its frame while the model
    // turn is awaited.
    co_return co_await fake_model_turn(tokens, config);
  });
  graph.set_entry_point("agent");
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value config = rt::Value::map({{"metadata", rt::Value::map({{"run", "r1"}})}});
    std::vector<std::string> modes{"messages"};
    auto parts = co_await collect(compiled->astream(rt::make_map(), config, modes));
    EXPECT_EQ(modes_of(parts), (std::vector<std::string>{"messages", "messages"}));
    std::vector<std::string> tokens;
    for (const auto& part : parts) {
      // A part in this mode is a list of two, the chunk and then its metadata. The cast to a
      // reference throws if the message is not a chunk.
      auto& chunk = dynamic_cast<lc::AIMessageChunk&>(*part.data.as_list().at(0).as_object());
      tokens.push_back(chunk.text());
      const rt::Value& metadata = part.data.as_list().at(1);
      EXPECT_EQ(metadata.get("langgraph_node"), rt::Value("agent"));
      EXPECT_EQ(metadata.get("langgraph_step"), rt::Value(1));
      // The caller's own metadata must arrive beside the keys the graph adds.
      EXPECT_EQ(metadata.get("run"), rt::Value("r1"));
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"Hel", "lo"}));
    // The graph's keys must go into a separate map, leaving the caller's with "run" alone.
    EXPECT_EQ(config.at("metadata").as_map().size(), 1u) << "the caller's configuration is left alone";
  });
}

TEST(Streaming, EventsReportModelTokensAndToolResults) {
  StateGraph graph(StateSchema().messages());
  graph.add_node("agent", [](rt::Value, lc::RunnableConfig config) -> rt::Awaitable<rt::Value> {
    std::vector<std::string> tokens{"a", "b"};
    // The model turn is awaited to its end before the tool call, which is why both token events
    // come before the tool's.
    rt::Value update = co_await fake_model_turn(tokens, config);
    lc::RunnableConfig tool_config = lc::copy_config(config);  // what a tool call is given
    (void)fake_tool_call("lookup", rt::Value::map({{"found", 1}}), tool_config);
    co_return update;
  });
  graph.set_entry_point("agent");
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    auto events = co_await collect(compiled->astream_events(rt::make_map()));
    std::vector<std::string> kinds;
    for (const auto& event : events) kinds.push_back(event.at("event").as_text());
    // One event for each of the two tokens and one for the tool result, with nothing reported for
    // the node itself.
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"on_chat_model_stream", "on_chat_model_stream", "on_tool_end"}));
    // Guards the indexes below, since the comparison above does not stop the coroutine.
    if (events.size() != 3) co_return;
    EXPECT_EQ(static_cast<lc::BaseMessage&>(*events[1].at("data").at("chunk").as_object()).text(), "b");
    EXPECT_EQ(events[2].at("name"), rt::Value("lookup"));
    EXPECT_EQ(events[2].at("data").at("output"), rt::Value::map({{"found", 1}}));
  });
}

TEST(StreamWriterLookup, FailsOutsideANodeAndIsSilentWithoutACustomStream) {
  // No node is running here, so there is no writer to find.
  EXPECT_THROW(get_stream_writer(), rt::RuntimeError);
  StateGraph graph(StateSchema().last_value("wrote"));
  graph.add_node("writer", [](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    // Neither run below asks for "custom". The lookup must still succeed and the write must
    // return, or "wrote" would never be set.
    co_await get_stream_writer()(rt::Value("nobody listens"));
    co_return rt::Value::map({{"wrote", true}});
  });
  graph.set_entry_point("writer");
  auto compiled = graph.compile();
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value state = co_await compiled->ainvoke(rt::make_map());
    EXPECT_EQ(state.at("wrote"), rt::Value(true));
    std::vector<std::string> modes{"values"};
    auto parts = co_await collect(compiled->astream(rt::make_map(), {}, modes));
    // The snapshot of the empty input and the one after the single step, with no part for the
    // unheard item.
    EXPECT_EQ(modes_of(parts), (std::vector<std::string>{"values", "values"}));
    EXPECT_THROW(get_stream_writer(), rt::RuntimeError) << "the run's writer does not leak to its caller";
  });
}

}  // namespace
}  // namespace ornil::lg
