// Managed step values and the recursion limit, checkpoints across runs, and bad input.
#include <thread>

#include <gtest/gtest.h>

#include "graph_test_support.hpp"

namespace ornil::lg {

namespace lc = ornil::lc;
namespace lg = ornil::lg;
namespace {

using namespace lg::testing;

// Works on a copy, so the list held in the previous state is not changed by the update.
rt::Value append(const rt::Value& a, const rt::Value& b) {
  rt::Value out = a.copy();
  for (const auto& item : b.as_list()) out.as_list().push_back(item);
  return out;
}

// One node that loops on itself until its router sees is_last_step, recording what it was shown.
std::shared_ptr<const CompiledStateGraph> stepping_graph(bool stop_at_last_step) {
  StateGraph graph(StateSchema().reducer("seen", append, rt::make_list()).is_last_step().remaining_steps());
  graph.add_node("step", [](rt::Value state, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    // The pair is wrapped in a list of its own because the reducer joins lists: each step adds one
    // entry, the pair, instead of two loose values.
    rt::Value seen =
        rt::Value::list({rt::Value::list({state.at("remaining_steps"), state.at("is_last_step")})});
    co_return rt::Value::map({{"seen", seen}});
  });
  graph.set_entry_point("step");
  // The flag is captured by value, since the compiled graph calls the router after this function
  // has returned. With false the node always leads back to itself, and only the recursion limit
  // can end the run.
  graph.add_conditional_edges("step", [stop_at_last_step](const rt::Value& state) {
    return stop_at_last_step && state.at("is_last_step").as_bool() ? std::string(END) : std::string("step");
  });
  return graph.compile();
}

TEST(ManagedValues, AreRecomputedEachStepFromTheRecursionLimit) {
  auto graph = stepping_graph(true);
  run_async([&]() -> rt::Awaitable<void> {
    // With a limit of 3 the node sees 3, 2 and 1 steps remaining. The count includes the step
    // being run, so is_last_step turns true at 1, and the router then leaves through END before
    // the limit is exceeded.
    rt::Value config = rt::Value::map({{"recursion_limit", 3}});
    rt::Value state = co_await graph->ainvoke(rt::make_map(), config);
    EXPECT_EQ(state.at("seen"), rt::Value::list({rt::Value::list({3, false}), rt::Value::list({2, false}),
                                                 rt::Value::list({1, true})}));
    EXPECT_FALSE(state.contains("is_last_step")) << "managed values are not part of the state";
  });
}

TEST(ManagedValues, GoingPastTheLimitRaisesTheStepLimitError) {
  auto graph = stepping_graph(false);
  struct Case {
    rt::Value config;
    int64_t steps;
  };
  // A null configuration must fall back to the default limit. The number looked for in the error
  // message shows which limit was in force.
  for (const auto& c : {Case{rt::Value(), CompiledStateGraph::DEFAULT_RECURSION_LIMIT},
                        Case{rt::Value::map({{"recursion_limit", 5}}), 5}}) {
    run_async([&]() -> rt::Awaitable<void> {
      try {
        (void)co_await graph->ainvoke(rt::make_map(), c.config);
        ADD_FAILURE() << "no step-limit error";
      } catch (const rt::StepLimitError& error) {
        EXPECT_NE(std::string(error.what()).find(std::to_string(c.steps)), std::string::npos) << error.what();
      }
    });
  }
  run_async([&]() -> rt::Awaitable<void> {
    // A limit of zero is refused as a bad value with ValueError, which is a different error from
    // running out of steps.
    rt::Value config = rt::Value::map({{"recursion_limit", 0}});
    EXPECT_THROW((void)co_await graph->ainvoke(rt::make_map(), config), rt::ValueError);
  });
}

// The "messages" graph of a chat: the node answers with the number of messages it saw.
std::shared_ptr<const CompiledStateGraph> chat_graph(
    std::shared_ptr<BaseCheckpointSaver> saver, std::shared_ptr<bool> fail = std::make_shared<bool>(false)) {
  // Two nodes in a row, so that a run can fail in "after" when "reply" has already completed. The
  // `fail` flag is shared with the caller, which can switch the failure off between runs of the
  // same compiled graph.
  StateGraph graph(StateSchema().messages().last_value("note"));
  graph.add_node("reply", [](rt::Value state, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    // The count includes the messages restored from the checkpoint and the new input. A first run
    // with one message answers "seen 1", and the next run on that thread finds two saved messages
    // plus one new and answers "seen 3".
    co_return rt::Value::map(
        {{"messages", ai("seen " + std::to_string(state.at("messages").as_list().size()))}});
  });
  graph.add_node("after", [fail](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
    if (*fail) throw rt::ValueError("after failed");
    co_return rt::Value::map({{"note", "done"}});
  });
  graph.set_entry_point("reply");
  graph.add_edge("reply", "after");
  return graph.compile(std::move(saver));
}

// Takes the key as a parameter because a saver can be built with a key other than "thread_id".
rt::Value thread_config(const std::string& key, rt::Value id) {
  rt::Value configurable = rt::make_map();
  configurable.as_map().set(key, std::move(id));
  return rt::Value::map({{"configurable", configurable}});
}

TEST(Checkpoints, KeepEachThreadsStateBetweenRuns) {
  auto saver = std::make_shared<InMemorySaver>();
  auto graph = chat_graph(saver);
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value one = thread_config("thread_id", "one");
    rt::Value two = thread_config("thread_id", 2);
    // a fresh message each run: add_messages gives the message object itself its id
    auto input = [] { return rt::Value::map({{"messages", human("hi")}}); };
    (void)co_await graph->ainvoke(input(), one);
    (void)co_await graph->ainvoke(input(), two);
    // The run for the second thread lies between the two for the first. A count of 3 here, not 5,
    // shows that the threads do not mix.
    rt::Value state = co_await graph->ainvoke(input(), one);
    EXPECT_EQ(texts(state.at("messages")), (std::vector<std::string>{"hi", "seen 1", "hi", "seen 3"}));
    auto saved = co_await saver->aget("2");
    EXPECT_TRUE(saved.has_value()) << "a numeric thread id is keyed by its text form";
    // ASSERT cannot be used inside a coroutine, as it expands to a plain return, so the optional
    // is tested again before it is read.
    if (saved) {
      EXPECT_EQ(texts(saved->at("messages")), (std::vector<std::string>{"hi", "seen 1"}));
    }
  });
}

TEST(Checkpoints, UseTheConfiguredKeyAndRequireIt) {
  auto graph = chat_graph(std::make_shared<InMemorySaver>("conversation"));
  run_async([&]() -> rt::Awaitable<void> {
    auto input = [] { return rt::Value::map({{"messages", human("hi")}}); };
    rt::Value config = thread_config("conversation", "c");
    (void)co_await graph->ainvoke(input(), config);
    rt::Value state = co_await graph->ainvoke(input(), config);
    // Two runs with one question and one answer each make 4 messages, so both found the same saved
    // conversation under the configured key.
    EXPECT_EQ(state.at("messages").as_list().size(), 4u);
    rt::Value wrong_key = thread_config("thread_id", "c");
    EXPECT_THROW((void)co_await graph->ainvoke(input(), wrong_key), rt::ValueError);
  });
}

TEST(Checkpoints, AFailedStepLeavesTheLastCompletedState) {
  auto saver = std::make_shared<InMemorySaver>();
  auto fail = std::make_shared<bool>(true);
  auto graph = chat_graph(saver, fail);
  run_async([&]() -> rt::Awaitable<void> {
    rt::Value config = thread_config("thread_id", "t");
    rt::Value input = rt::Value::map({{"messages", human("hi")}});
    EXPECT_THROW((void)co_await graph->ainvoke(input, config), NodeError);
    auto saved = co_await saver->aget("t");
    EXPECT_TRUE(saved.has_value());
    if (saved) {
      // "reply" finished before "after" threw, so its answer is in the checkpoint, while the note
      // of the failed step is not.
      EXPECT_EQ(texts(saved->at("messages")), (std::vector<std::string>{"hi", "seen 1"}));
      EXPECT_FALSE(saved->contains("note"));
    }
    *fail = false;
    // A null input adds no message. The run starts at the entry point again and not at the node
    // that failed: "reply" sees the two saved messages and answers "seen 2", and then "after"
    // succeeds.
    rt::Value state = co_await graph->ainvoke(rt::Value(), config);  // go on from the checkpoint alone
    EXPECT_EQ(texts(state.at("messages")), (std::vector<std::string>{"hi", "seen 1", "seen 2"}));
    EXPECT_EQ(state.at("note"), rt::Value("done"));
  });
}

// The graph and the saver are shared by four system threads, each running its own event loop. Each
// uses a thread id of its own, so the test covers concurrent access to the saver and not competing
// runs of one conversation.
TEST(Checkpoints, TheInMemorySaverServesManyThreadsAtOnce) {
  auto saver = std::make_shared<InMemorySaver>();
  auto graph = chat_graph(saver);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the new thread starts.
    threads.emplace_back([&, t] {
      run_async([&]() -> rt::Awaitable<void> {
        rt::Value config = thread_config("thread_id", "thread " + std::to_string(t));
        for (int run = 0; run < 20; ++run) {
          rt::Value input = rt::Value::map({{"messages", human("hi")}});
          (void)co_await graph->ainvoke(input, config);
        }
      });
    });
  }
  // All writers must have finished before the saved states are read, and a std::thread that is
  // still joinable when destroyed ends the program.
  for (auto& thread : threads) thread.join();
  run_async([&]() -> rt::Awaitable<void> {
    for (int t = 0; t < 4; ++t) {
      auto saved = co_await saver->aget("thread " + std::to_string(t));
      // 20 runs of one question and one answer give 40 messages. A smaller number would mean that
      // a run did not see what the one before it saved.
      EXPECT_TRUE(saved && saved->at("messages").as_list().size() == 40u) << t;
    }
  });
}

// A graph whose only node returns `update` (or throws when told to), routed by `router`.
std::shared_ptr<const CompiledStateGraph> faulty_graph(std::function<rt::Value()> node,
                                                       Router router = nullptr, PathMap path_map = {}) {
  // The reducer of "total" calls as_int on both sides, so an update holding text makes the reducer
  // itself throw. is_last_step is declared so that a node can try to write a managed key.
  StateGraph graph(
      StateSchema()
          .last_value("known")
          .reducer("total", [](const rt::Value& a, const rt::Value& b) { return a.as_int() + b.as_int(); })
          .is_last_step());
  graph.add_node("worker",
                 [node](rt::Value, lc::RunnableConfig) -> rt::Awaitable<rt::Value> { co_return node(); });
  graph.set_entry_point("worker");
  // Without a router no edge leaves "worker", and a faulty node is then the only source of an
  // error.
  if (router) graph.add_conditional_edges("worker", router, path_map);
  return graph.compile();
}

TEST(BadInput, GivesClearErrorsAndNoHang) {
  struct Case {
    const char* name;
    std::shared_ptr<const CompiledStateGraph> graph;
    // Compared exactly with the error's type name, whereas the text below only has to occur
    // somewhere in the message.
    std::string expected_type;
    std::string expected_text;
  };
  auto ok = [] { return rt::Value(); };
  std::vector<Case> cases = {
      {"node throws", faulty_graph([]() -> rt::Value { throw rt::KeyError("missing"); }), "NodeError",
       "Node 'worker' failed: KeyError: 'missing'"},
      {"unknown key", faulty_graph([] {
         return rt::Value::map({{"stranger", 1}});
       }),
       "InvalidUpdateError", "unknown state key 'stranger'"},
      {"managed key", faulty_graph([] {
         return rt::Value::map({{"is_last_step", true}});
       }),
       "InvalidUpdateError", "managed state key 'is_last_step'"},
      {"not a map", faulty_graph([] { return rt::Value("text"); }), "InvalidUpdateError", "got str"},
      {"reducer throws", faulty_graph([] {
         return rt::Value::map({{"total", "x"}});
       }),
       "InvalidUpdateError", "reducer of state key 'total' failed on the update of node 'worker'"},
      {"unknown branch",
       faulty_graph(ok, [](const rt::Value&) { return std::string("sideways"); }, {{"on", END}}),
       "InvalidUpdateError", "branch 'sideways'"},
      {"router names no node", faulty_graph(ok, [](const rt::Value&) { return std::string("nobody"); }),
       "InvalidUpdateError", "'nobody', which is not a node"},
      {"router throws",
       faulty_graph(ok, [](const rt::Value&) -> std::string { throw rt::TypeError("bad state"); }),
       "NodeError", "Node 'worker' failed: TypeError: bad state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ways of running must report the same error. In the streamed case the stream is read to
    // its end, so an error that appears only while reading is caught as well.
    for (bool streamed : {false, true}) {
      run_async([&]() -> rt::Awaitable<void> {
        rt::Value input = rt::Value::map({{"total", 1}});
        try {
          if (streamed) {
            std::vector<std::string> modes{"values", "updates"};
            (void)co_await collect(c.graph->astream(input, {}, modes));
          } else {
            (void)co_await c.graph->ainvoke(input);
          }
          ADD_FAILURE() << "no error";
        } catch (const rt::Error& error) {
          EXPECT_EQ(error.type_name(), c.expected_type);
          EXPECT_NE(std::string(error.what()).find(c.expected_text), std::string::npos) << error.what();
        }
      });
    }
  }
}

TEST(BadInput, TheInputIsCheckedLikeAnUpdate) {
  auto graph = faulty_graph([] { return rt::Value(); });
  run_async([&]() -> rt::Awaitable<void> {
    // The input goes through the same key check as a node's update and gives the same error type,
    // but an input that is not a mapping raises TypeError.
    rt::Value unknown = rt::Value::map({{"stranger", 1}});
    EXPECT_THROW((void)co_await graph->ainvoke(unknown), InvalidUpdateError);
    EXPECT_THROW((void)co_await graph->ainvoke(rt::Value(3)), rt::TypeError);
  });
  // An unknown stream mode is refused by the call to astream itself: nothing is awaited or read
  // here, and no event loop is running.
  EXPECT_THROW((void)graph->astream(rt::make_map(), {}, {"everything"}), rt::ValueError);
}

TEST(CommandRecord, OffersItsUpdate) {
  Command command(rt::Value::map({{"result", "ok"}}));
  EXPECT_EQ(command.update.at("result"), rt::Value("ok"));
  // A command built without an argument holds a null update, not an empty mapping.
  EXPECT_EQ(Command().update, rt::Value());
  EXPECT_EQ(command.repr(), "Command(update={'result': 'ok'})");
}

}  // namespace
}  // namespace ornil::lg
