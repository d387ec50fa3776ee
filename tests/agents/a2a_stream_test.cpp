// The A2A event stream of graph agents: the record sequence and its step links, artifacts, the
// closing and error records, the early memory save, no replay of a thread's history, the
// coordinator carry-over and its bound, and the stream's state errors.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/metadata_helper.hpp"
#include "platform/graph/checkpoint.hpp"
#include "runtime/async/run.hpp"
#include "tests/agents/a2a_stream_support.hpp"
#include "tests/agents/graph_agent_fixture.hpp"

namespace {

using namespace a2a_stream_test;
namespace logging = ornil::rt::logging;

class A2AStreamTest : public graph_agent_test::GraphAgentFixture {
 protected:
  std::shared_ptr<StreamTestAgent> agent(std::vector<lc::ToolPtr> tools = {}, rt::Map kwargs = {}) {
    LangGraphAgentOptions options = chat_options("streamer", model, std::move(tools));
    options.kwargs = std::move(kwargs);
    options.checkpointer = checkpointer;
    return make_agent<StreamTestAgent>(std::move(options));
  }

  std::shared_ptr<lc::FakeChatModel> model = std::make_shared<lc::FakeChatModel>();
  std::shared_ptr<lg::BaseCheckpointSaver> checkpointer;
};

std::vector<A2AStreamEventType> types_of(const std::vector<rt::Value>& events) {
  std::vector<A2AStreamEventType> out;
  for (const rt::Value& event : events) out.push_back(type_of(event));
  return out;
}

// Two tool calls of one answer run at once; the answer follows. Each record names the steps before
// it: the tool call the opening status, each result its call, the answer the results (all of them
// in parallel mode, the last in sequential mode). The run's metadata rides every record of the run.
TEST_F(A2AStreamTest, TwoConcurrentToolCallsThenAnAnswerAreLinkedByMode) {
  for (std::string mode : {std::string("parallel"), std::string("sequential")}) {
    SCOPED_TRACE(mode);
    model->queue_answer(calling({"search", "lookup"}));
    model->queue_answer({.tokens = {"All ", "done."}});
    auto a = agent({echo_tool("search"), echo_tool("lookup")});
    Drained got = rt::run_blocking([&]() -> rt::Awaitable<Drained> {
      a->set_operation_mode(mode);
      rt::Map kwargs = on_thread("t-" + mode, {{"metadata", rt::Map{{"sender", "s1"}}}});
      auto stream = a->arun_a2a_stream("go", std::move(kwargs));
      Drained out = co_await drain(std::move(stream));
      EXPECT_TRUE(THREAD_ID_CVAR.get().is_null()) << "the consumer's thread variable is restored";
      co_return out;
    }());
    ASSERT_EQ(got.error, nullptr);
    ASSERT_EQ(types_of(got.events),
              (std::vector<A2AStreamEventType>{
                  A2AStreamEventType::STATUS_UPDATE, A2AStreamEventType::TOOL_CALL,
                  A2AStreamEventType::TOOL_RESULT, A2AStreamEventType::TOOL_RESULT,
                  A2AStreamEventType::STATUS_UPDATE, A2AStreamEventType::FINAL_RESPONSE}));
    const rt::Value& status = got.events[0];
    const rt::Value& call = got.events[1];
    const rt::Value& first = got.events[2];
    const rt::Value& second = got.events[3];
    const rt::Value& final = got.events[5];
    EXPECT_EQ(status.get("content"), rt::Value("Performing agent tasks"));
    EXPECT_EQ(step_of(status), "status_update_001");
    EXPECT_EQ(call.get("content"), rt::Value("Processing with tools: search, lookup"));
    EXPECT_EQ(previous_of(call), (std::vector<std::string>{step_of(status)}));
    EXPECT_EQ(previous_of(first), (std::vector<std::string>{step_of(call)}));
    EXPECT_EQ(previous_of(second), (std::vector<std::string>{step_of(call)}));
    EXPECT_EQ(a->parents_seen["search_1"], step_of(call)) << "registered before the tools step ran";
    EXPECT_EQ(a->parents_seen["lookup_2"], step_of(call));
    EXPECT_EQ(got.events[4].get("content"), rt::Value("Agent thinking and activity finished"));
    EXPECT_EQ(final.get("content"), rt::Value("All done."));
    EXPECT_EQ(final.get("is_final"), rt::Value(true));
    EXPECT_EQ(final.get("metadata").get("streaming"), rt::Value(false));
    const std::vector<std::string> expected_final_links =
        mode == "parallel" ? std::vector<std::string>{step_of(first), step_of(second)}
                           : std::vector<std::string>{step_of(second)};
    EXPECT_EQ(previous_of(final), expected_final_links);
    for (std::size_t i = 1; i < got.events.size(); ++i) {
      if (i == 4) continue;  // the closing-thinking status is no record of the run
      EXPECT_EQ(got.events[i].get("metadata").get("sender"), rt::Value("s1")) << i;
    }
    EXPECT_EQ(first.get("tool_info").get("name"), rt::Value("search"));
    EXPECT_EQ(first.get("tool_info").get("execution_time"), rt::Value(0.25));
    EXPECT_EQ(a->_coordinator_completed_tool_steps_by_thread.steps("t-" + mode),
              (std::vector<std::string>{step_of(first), step_of(second)}));
  }
}

rt::Value artifact(const std::string& name, rt::Value data = rt::Value("ZGF0YQ==")) {
  return rt::Value::map(
      {{"artifact_type", "file"}, {"data", data}, {"name", name}, {"mime_type", "text/plain"}});
}

// A tool whose output puts `artifacts` into the state (with its message, or silently).
lc::ToolPtr artifact_tool(std::string name, rt::Value artifacts, bool silent = false) {
  return function_tool(std::move(name), [artifacts, silent](rt::Map) -> rt::Awaitable<rt::Value> {
    co_return rt::Value::map({{"result", "made"}, {"artifacts", artifacts}, {"silent", silent}});
  });
}

TEST_F(A2AStreamTest, ArtifactsGoOutOnceOnTheFirstRecordAfterThem) {
  // "a:b" + "c" and "a" + "b:c" are two artifacts; the state carries both again in the last snapshot.
  rt::Value artifacts = rt::Value::list(
      {artifact("c", rt::Value("a:b")), artifact("b:c", rt::Value("a")), artifact("c", rt::Value("a:b"))});
  model->queue_answer(calling({"make"}));
  model->queue_answer({.tokens = {"ok"}});
  auto a = agent({artifact_tool("make", artifacts)});
  Drained got = rt::run_blocking(drain(a->arun_a2a_stream("go", {})));
  ASSERT_EQ(got.error, nullptr);
  std::vector<std::size_t> carrying;
  for (std::size_t i = 0; i < got.events.size(); ++i)
    if (got.events[i].get("artifacts").truthy()) carrying.push_back(i);
  ASSERT_EQ(carrying, (std::vector<std::size_t>{2})) << "the tool result alone";
  EXPECT_EQ(type_of(got.events[2]), A2AStreamEventType::TOOL_RESULT);
  EXPECT_EQ(got.events[2].get("artifacts").as_list().size(), 2u);
}

TEST_F(A2AStreamTest, ArtifactsStillQueuedRideTheClosingOrTheErrorRecord) {
  struct Case {
    const char* name;
    lc::ScriptedAnswer second_turn;
    A2AStreamEventType last;
  };
  const Case cases[] = {
      {"no answer", {.tokens = {}}, A2AStreamEventType::FINAL_RESPONSE},
      {"failing turn", {.error = std::string("model down")}, A2AStreamEventType::ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->queue_answer(calling({"make"}));
    model->queue_answer(c.second_turn);
    auto a = agent({artifact_tool("make", rt::Value::list({artifact("report.txt")}), /*silent=*/true)});
    Drained got = rt::run_blocking(drain(a->arun_a2a_stream("go", {})));
    ASSERT_EQ(got.error, nullptr);
    ASSERT_FALSE(got.events.empty());
    const rt::Value& last = got.events.back();
    EXPECT_EQ(type_of(last), c.last);
    ASSERT_TRUE(last.get("artifacts").is_list());
    EXPECT_EQ(last.get("artifacts").as_list().size(), 1u);
    if (c.last == A2AStreamEventType::FINAL_RESPONSE) {
      EXPECT_EQ(last.get("content"), rt::Value("Stream finished."));
      EXPECT_EQ(type_of(got.events[got.events.size() - 2]), A2AStreamEventType::STATUS_UPDATE);
    } else {
      EXPECT_EQ(last.get("status"), rt::Value("failed"));
      EXPECT_EQ(last.get("content").as_text().rfind("Error: ", 0), 0u);
    }
  }
}

TEST_F(A2AStreamTest, AFailureAfterSomeEventsEndsTheStreamWithTheErrorRecord) {
  model->queue_answer(calling({"broken"}));
  auto broken = function_tool("broken", [](rt::Map) -> rt::Awaitable<rt::Value> {
    throw rt::RuntimeError("tool exploded");
    co_return rt::Value();
  });
  auto a = agent({broken});
  Drained got = rt::run_blocking(drain(a->arun_a2a_stream("go", {})));
  ASSERT_EQ(got.error, nullptr) << "the consumer sees no exception";
  ASSERT_EQ(types_of(got.events),
            (std::vector<A2AStreamEventType>{A2AStreamEventType::STATUS_UPDATE, A2AStreamEventType::TOOL_CALL,
                                             A2AStreamEventType::ERROR}));
  const rt::Value& error = got.events.back();
  EXPECT_EQ(error.as_map().keys(), (std::vector<std::string>{"event_type", "status", "content"}));
  EXPECT_NE(error.get("content").as_text().find("tool exploded"), std::string::npos)
      << error.get("content").str();
  const auto errors = capture.messages(logging::ERROR);
  auto logged = [&](const std::string& start) {
    return std::any_of(errors.begin(), errors.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(logged("Agent 'streamer': Graph processing error: "));
  EXPECT_TRUE(logged("Error in agent stream: "));
}

// The executor stops reading at the final response: the exchange is already saved, with the full
// text even though the record's content is emptied for token streaming; closing ends everything.
TEST_F(A2AStreamTest, AConsumerThatStopsAtTheFinalResponseFindsTheExchangeSaved) {
  model->queue_answer({.tokens = {"Saved ", "answer."}});
  auto a = agent({}, {{"memory_backend", "recording"}});
  a->enable_a2a_token_streaming = true;
  rt::run_blocking([&]() -> rt::Awaitable<void> {
    auto stream = a->arun_a2a_stream("remember me", on_thread("t-save", {{"memory_user_id", "u1"}}));
    for (;;) {
      std::optional<A2AEvent> event = co_await stream.next();
      if (!event) break;
      if (type_of(rt::Value(*event)) != A2AStreamEventType::FINAL_RESPONSE) continue;
      EXPECT_EQ(event->get("content"), rt::Value(""));
      EXPECT_EQ(event->get("metadata").get("streaming"), rt::Value(true));
      EXPECT_EQ(memory->saved.size(), 1u) << "saved before the record left";
      break;
    }
    co_await stream.aclose();
    EXPECT_TRUE(THREAD_ID_CVAR.get().is_null());
  }());
  ASSERT_EQ(memory->saved.size(), 1u);
  EXPECT_EQ(memory->saved[0].get("ai_text"), rt::Value("Saved answer."));
  EXPECT_EQ(memory->saved[0].get("user_text"), rt::Value("remember me"));
  EXPECT_EQ(memory->saved[0].get("user_id"), rt::Value("u1"));
}

// A thread's history (checkpointed, or passed as "messages") is no news of this run: its old
// answer is not this run's final response. The thread's earlier tool results carry over into the
// next stream's linkage.
TEST_F(A2AStreamTest, ASecondStreamOnAThreadReplaysNothingAndFollowsTheEarlierToolResults) {
  checkpointer = std::make_shared<lg::InMemorySaver>();
  model->queue_answer(calling({"search"}));
  model->queue_answer({.tokens = {"First."}});
  model->queue_answer({.tokens = {"Second."}});
  auto a = agent({echo_tool("search")});
  Drained one = rt::run_blocking(drain(a->arun_a2a_stream("one", on_thread("t-history"))));
  ASSERT_EQ(one.error, nullptr);
  ASSERT_EQ(one.events.size(), 5u);
  const std::string result_step = step_of(one.events[2]);

  auto old = std::make_shared<lc::AIMessage>("Old answer.");
  old->response_metadata.set("finish_reason", "stop");
  Drained two = rt::run_blocking(drain(
      a->arun_a2a_stream("two", on_thread("t-history", {{"messages", rt::Value::list({rt::Value(old)})}}))));
  ASSERT_EQ(two.error, nullptr);
  ASSERT_EQ(types_of(two.events), (std::vector<A2AStreamEventType>{A2AStreamEventType::STATUS_UPDATE,
                                                                   A2AStreamEventType::STATUS_UPDATE,
                                                                   A2AStreamEventType::FINAL_RESPONSE}));
  EXPECT_EQ(two.events[2].get("content"), rt::Value("Second."));
  EXPECT_EQ(previous_of(two.events[2]), (std::vector<std::string>{result_step}));
}

TEST(A2AStreamCoordinatorTable, KeepsTheLatestStepsOfTheMostRecentlyUsedThreads) {
  CoordinatorStepTable table(/*max_threads=*/2, /*max_steps=*/3);
  table.add("t1", {"a"});
  table.add("t2", {"b"});
  (void)table.steps("t1");  // t1 used last: t2 is the one to go
  table.add("t3", {"c"});
  EXPECT_FALSE(table.contains("t2"));
  table.add("t1", {"d", "a", "e", "f"});
  EXPECT_EQ(table.steps("t1"), (std::vector<std::string>{"d", "e", "f"}));
  EXPECT_EQ(table.steps("t3"), (std::vector<std::string>{"c"}));
  table.add("t4", {});
  EXPECT_FALSE(table.contains("t4")) << "a stream without tool results adds no thread";
}

// Step ids merged by hash keep what comparing them one by one kept: each value once, at its first
// place, numbers equal as numbers (1, 1.0 and true), text never equal to a number.
TEST(A2AStreamStepIds, MergeKeepsEachIdOnceAtItsFirstPlace) {
  const rt::Value nested = rt::Value::list({"x"});
  struct Case {
    const char* what;
    rt::List first, second, merged;
  };
  const Case cases[] = {
      {"texts", {"a", "b"}, {"b", "c", "a"}, {"a", "b", "c"}},
      {"numbers", {1, 2.5}, {1.0, true, 2.5, 3}, {1, 2.5, 3}},
      {"text and numbers apart", {"1"}, {1, "1"}, {"1", 1}},
      {"anything else", {rt::Value(), nested}, {rt::Value(), rt::Value::list({"x"}), rt::make_map()},
       {rt::Value(), nested, rt::make_map()}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_step_ids(c.first, c.second), c.merged) << c.what;
}

// Errors building the stream's state come out of the first next(), before any record; a stream
// without a thread identifier has no linkage and records nothing.
TEST_F(A2AStreamTest, StateErrorsRaiseBeforeAnyRecord) {
  auto a = agent();
  Drained bad = rt::run_blocking(drain(a->arun_a2a_stream("go", {{"metadata", "oops"}})));
  ASSERT_NE(bad.error, nullptr);
  EXPECT_TRUE(bad.events.empty());
  try {
    std::rethrow_exception(bad.error);
  } catch (const rt::TypeError& error) {
    EXPECT_STREQ(error.what(), "'metadata' must be a mapping, got str");
  }

  model->queue_answer(calling({"search"}));
  model->queue_answer({.tokens = {"Done."}});
  auto b = agent({echo_tool("search")});
  Drained got = rt::run_blocking(drain(b->arun_a2a_stream("go", on_thread(""))));
  ASSERT_EQ(got.error, nullptr);
  ASSERT_EQ(got.events.size(), 5u);
  EXPECT_TRUE(previous_of(got.events[1]).empty()) << "no thread: no link to the opening status";
  EXPECT_TRUE(previous_of(got.events[2]).empty());
  EXPECT_TRUE(b->_coordinator_completed_tool_steps_by_thread.empty());
  EXPECT_EQ(b->_find_tool_call_parent_step("search_1"), std::nullopt);
}

// A stream left at its first record and destroyed from another task: the clean-up runs there and
// skips the reset it cannot do.
TEST_F(A2AStreamTest, AStreamDestroyedFromAnotherContextIsCleanedUpThere) {
  model->queue_answer({.tokens = {"Hi."}});
  auto a = agent();
  rt::run_blocking([&]() -> rt::Awaitable<void> {
    auto stream = std::make_shared<rt::AsyncStream<A2AEvent>>(a->arun_a2a_stream("go", on_thread("t-left")));
    auto first_record = [](std::shared_ptr<rt::AsyncStream<A2AEvent>> s) -> rt::Awaitable<void> {
      (void)co_await s->next();
      EXPECT_EQ(THREAD_ID_CVAR.get(), rt::Value("t-left"));
    };
    auto drop = [](std::shared_ptr<rt::AsyncStream<A2AEvent>> s) -> rt::Awaitable<void> {
      s.reset();
      co_return;
    };
    rt::Task<void> reader = rt::spawn(first_record(stream));
    co_await reader.wait();
    rt::Task<void> dropper = rt::spawn(drop(std::move(stream)));
    co_await dropper.wait();
  }());
  const auto debug = capture.messages(logging::DEBUG);
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& line) {
    return line.rfind("Context variable token from different context, skipping reset: ", 0) == 0;
  }));
}

// A reset that fails for another reason than the Context (here a token already used) is an error
// line, never an exception out of the clean-up, and the linkage variable is still reset.
TEST_F(A2AStreamTest, AFailedResetOfTheThreadVariableIsLoggedAndTheCleanUpEnds) {
  auto a = agent();
  rt::run_blocking([&]() -> rt::Awaitable<void> {
    _StreamingContext context = a->_initialize_streaming_context("go", on_thread("t-reset"));
    EXPECT_TRUE(A2A_STREAM_LINKAGE_CVAR.get());
    THREAD_ID_CVAR.reset(*context.token);
    EXPECT_NO_THROW(a->_cleanup_thread_context(context));
    EXPECT_FALSE(A2A_STREAM_LINKAGE_CVAR.get());
    co_return;
  }());
  const auto errors = capture.messages(logging::ERROR);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
    return line.rfind("Resetting _THREAD_ID_CVAR failed: ", 0) == 0 &&
           line.find("has already been used once") != std::string::npos;
  }));
}

// One item the stream cannot read is skipped with its log line; a custom payload that is no record
// fails the stream with the error record naming its type, carrying the artifacts still queued.
TEST_F(A2AStreamTest, BadItemsAreSkippedOrEndTheStreamWithTheirType) {
  auto a = agent();
  struct TokenCase {
    std::string raw;
    std::optional<std::string> token;
  };
  const TokenCase tokens[] = {
      {R"({"type": "data", "value": "Hel"})", "Hel"},
      {R"({"value": ""})", std::nullopt},
      {R"({"type": "data"})", std::nullopt},
      {"not json", std::nullopt},
      {"[1, 2]", std::nullopt},
  };
  // Inside a task, as in a stream: outside one, the step numbers these records take would be kept
  // in the thread's root context and shared by every later run on this thread.
  rt::run_blocking([&]() -> rt::Awaitable<void> {
    for (const TokenCase& c : tokens) {
      std::optional<A2AEvent> event = a->_convert_raw_token_to_a2a_event(c.raw);
      EXPECT_EQ(event.has_value(), c.token.has_value()) << c.raw;
      if (event && c.token) {
        EXPECT_EQ(event->get("content"), rt::Value(*c.token));
      }
    }
    const auto debug = capture.messages(logging::DEBUG);
    EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                            [](const std::string& line) {
                              return line.rfind("Agent 'streamer': Error parsing token event: ", 0) == 0;
                            }),
              2);

    auto chunk = std::make_shared<lc::AIMessageChunk>("lo");
    EXPECT_TRUE(a->_process_message_stream_item(rt::Value::list({rt::Value(chunk), rt::make_map()})));
    EXPECT_FALSE(a->_process_message_stream_item(rt::Value("oops")));
    co_return;
  }());
  const auto errors = capture.messages(logging::ERROR);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
    return line.rfind("Agent 'streamer': Error processing message stream item: ", 0) == 0;
  }));

  struct StreamCase {
    const char* name;
    lc::ToolPtr tool;
    std::string error;
    std::size_t queued_artifacts;
  };
  const StreamCase cases[] = {
      {"custom payload",
       function_tool("noisy",
                     [](rt::Map) -> rt::Awaitable<rt::Value> {
                       co_await lg::get_stream_writer()(rt::Value(7));
                       co_return rt::Value("said");
                     }),
       "Error: A custom stream item must be a mapping, got int", 0},
      {"artifact payload",
       artifact_tool("noisy", rt::Value::list({artifact("kept.txt"), rt::Value(7)}), true),
       "Error: An artifact payload must be a mapping, got int", 1},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    model->queue_answer(calling({"noisy"}));
    auto b = agent({c.tool});
    Drained got = rt::run_blocking(drain(b->arun_a2a_stream("go", {})));
    ASSERT_EQ(got.error, nullptr);
    const rt::Value& last = got.events.back();
    EXPECT_EQ(type_of(last), A2AStreamEventType::ERROR);
    EXPECT_EQ(last.get("content"), rt::Value(c.error));
    EXPECT_EQ(last.get("artifacts").is_list() ? last.get("artifacts").as_list().size() : 0u,
              c.queued_artifacts);
  }
}

}  // namespace
