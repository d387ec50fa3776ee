// Concurrent A2A event streams of one agent, on one thread identifier and on two: each keeps its
// own tokens and its own step links; closing or cancelling one cancels its graph run.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async/gather.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/timeout.hpp"
#include "tests/agents/a2a_stream_support.hpp"
#include "tests/agents/graph_agent_fixture.hpp"

namespace {

using namespace a2a_stream_test;
using ornil::fakes::ScriptedReply;

class A2AStreamConcurrencyTest : public graph_agent_test::GraphAgentFixture {};

// Waits (a bounded while) until `event` is set.
rt::Awaitable<bool> eventually(rt::Event& event) {
  // Polls up to 500 times with 10 ms sleeps, about 5 seconds in all, so an event that stays unset
  // gives false instead of hanging the test.
  for (int turn = 0; turn < 500 && !event.is_set(); ++turn) co_await rt::sleep(0.01);
  co_return event.is_set();
}

// Gives the first match, or null when the type is absent. The pointer goes into `events`, so it
// holds only while that vector lives unchanged.
const rt::Value* find_type(const std::vector<rt::Value>& events, A2AStreamEventType type) {
  for (const rt::Value& event : events)
    if (type_of(event) == type) return &event;
  return nullptr;
}

TEST_F(A2AStreamConcurrencyTest, TwoStreamsOfOneAgentNeverMixLinksOrTokens) {
  // With true both streams run on "t-a", where they could meet in state kept per thread; with
  // false the second moves to "t-b". Agents and models are made anew each round.
  for (bool one_thread : {true, false}) {
    SCOPED_TRACE(one_thread ? "one thread" : "two threads");
    // Links: both streams are in their tools step at once, then both go on.
    auto gate = std::make_shared<rt::Event>();
    auto cancelled = std::make_shared<rt::Event>();
    auto model = std::make_shared<lc::FakeChatModel>();
    // Both streams draw from this one model, so which of them gets call_a depends on who asks
    // first. The closed gate keeps either from asking again before both calls are out, and the two
    // last answers are alike, so their order does not matter.
    model->queue_answer(calling_as("wait", "call_a"));
    model->queue_answer(calling_as("wait", "call_b"));
    model->queue_answer({.tokens = {"Done."}});
    model->queue_answer({.tokens = {"Done."}});
    auto linked =
        make_agent<StreamTestAgent>(chat_options("linker", model, {gated_tool("wait", gate, cancelled)}));
    // The closure lives to the end of this full expression and run_blocking finishes the coroutine
    // within it, so the captured references stay valid.
    std::vector<Drained> got = rt::run_blocking([&]() -> rt::Awaitable<std::vector<Drained>> {
      std::vector<rt::Task<Drained>> streams;
      streams.push_back(rt::spawn(drain(linked->arun_a2a_stream("a", on_thread("t-a")))));
      streams.push_back(
          rt::spawn(drain(linked->arun_a2a_stream("b", on_thread(one_thread ? "t-a" : "t-b")))));
      while (linked->parents_seen.size() < 2) co_await rt::sleep(0.01);
      // run_call adds its entry to parents_seen when it starts, so two entries mean both calls are
      // under way. Opening the gate sooner could let one stream finish before the other began, and
      // nothing would overlap.
      gate->set();
      co_return co_await rt::gather(std::move(streams));
    }());
    for (const Drained& stream : got) {
      ASSERT_EQ(stream.error, nullptr);
      const rt::Value* call = find_type(stream.events, A2AStreamEventType::TOOL_CALL);
      const rt::Value* result = find_type(stream.events, A2AStreamEventType::TOOL_RESULT);
      const rt::Value* final = find_type(stream.events, A2AStreamEventType::FINAL_RESPONSE);
      ASSERT_TRUE(call && result && final);
      // The id is read from the stream's own call record, since the stream at index 0 may hold
      // either call.
      const rt::Value call_id = call->get("tool_info").get("tool_calls").as_list()[0].get("id");
      EXPECT_EQ(result->get("tool_info").get("id"), call_id);
      // The list must hold exactly one step: a result of call_a that also named the step of call_b
      // would mean the streams share their links.
      EXPECT_EQ(previous_of(*result), (std::vector<std::string>{step_of(*call)})) << call_id.str();
      EXPECT_EQ(previous_of(*final), (std::vector<std::string>{step_of(*result)})) << call_id.str();
      // This value was looked up inside the tools step while both streams were open, so it checks
      // the registration itself and not just the finished records.
      EXPECT_EQ(linked->parents_seen[call_id.as_text()], step_of(*call));
    }

    // Tokens: each stream's model turn streams its own answer through its own emitter.
    ornil::fakes::Script script;
    for (const auto& [word, answer] :
         {std::pair{"alpha", "Alpha one two three."}, std::pair{"beta", "Beta four five six."}}) {
      ornil::fakes::ScriptRule rule;
      // The word is the input of one stream, so the reply follows the prompt and not the order in
      // which the requests arrive.
      rule.contains = {word};
      rule.reply = ScriptedReply::text(answer);
      script.rules.push_back(rule);
    }
    fake->set_script(script);
    LangGraphAgentOptions options;
    options.name = "talker";
    options.instruction = "Help.";
    options.model = "openai-compatible/fake-model@" + fake->base_url();
    options.config = rt::Map{{"lm_credentials", "sk-test"}};
    options.enable_a2a_token_streaming = true;
    auto talker = make_agent<StreamTestAgent>(std::move(options));
    std::vector<Drained> spoken = rt::run_blocking([&]() -> rt::Awaitable<std::vector<Drained>> {
      std::vector<rt::Task<Drained>> streams;
      streams.push_back(rt::spawn(drain(talker->arun_a2a_stream("alpha", on_thread("t-a")))));
      streams.push_back(
          rt::spawn(drain(talker->arun_a2a_stream("beta", on_thread(one_thread ? "t-a" : "t-b")))));
      co_return co_await rt::gather(std::move(streams));
    }());
    // Indexed like `streams`: gather gives its results in task order, whichever stream ends first.
    const std::string expected[] = {"Alpha one two three.", "Beta four five six."};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(spoken[i].error, nullptr);
      std::string tokens;
      // The chunks are joined before comparing, so the way the text is cut up is free, while a
      // chunk lost, repeated or taken from the other stream changes the sum.
      for (const rt::Value& event : spoken[i].events)
        if (type_of(event) == A2AStreamEventType::CONTENT_CHUNK) tokens += event.get("content").as_text();
      EXPECT_EQ(tokens, expected[i]);
      EXPECT_EQ(type_of(spoken[i].events.back()), A2AStreamEventType::FINAL_RESPONSE);
    }
  }
}

TEST_F(A2AStreamConcurrencyTest, ClosingOrCancellingAStreamCancelsItsGraphRun) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "close");
    auto gate = std::make_shared<rt::Event>();  // never opened
    auto cancelled = std::make_shared<rt::Event>();
    auto model = std::make_shared<lc::FakeChatModel>();
    // One answer is enough: the gate stays shut, so the run cannot get past its tool to a second
    // model turn.
    model->queue_answer(calling_as("wait", "call_1"));
    auto agent =
        make_agent<StreamTestAgent>(chat_options("waiter", model, {gated_tool("wait", gate, cancelled)}));
    bool tool_cancelled = rt::run_blocking([&]() -> rt::Awaitable<bool> {
      auto seen_call = std::make_shared<rt::Event>();
      auto saw_error_record = std::make_shared<bool>(false);
      // Everything the reader uses arrives as a by-value parameter and is kept in its coroutine
      // frame, so the spawned task needs no captures.
      auto reader = [](std::shared_ptr<StreamTestAgent> agent, std::shared_ptr<rt::Event> seen_call,
                       std::shared_ptr<bool> saw_error_record,
                       bool stop_while_waiting) -> rt::Awaitable<void> {
        auto stream = agent->arun_a2a_stream("go", on_thread("t-stop"));
        for (;;) {
          std::optional<A2AEvent> event = co_await stream.next();
          if (!event) break;
          if (type_of(rt::Value(*event)) == A2AStreamEventType::ERROR) *saw_error_record = true;
          if (type_of(rt::Value(*event)) == A2AStreamEventType::TOOL_CALL) seen_call->set();
          // gated_tool sends "waiting" just before it waits on its gate, so at this record the
          // tool has started. In the cancel round the loop goes on and is cut off inside next().
          if (stop_while_waiting && event->get("content") == rt::Value("waiting")) break;  // the tool runs
        }
        // Reached when the loop ends by itself. A cancellation leaves through next() instead, and
        // the stream is then destroyed with the reader's frame.
        co_await stream.aclose();
      };
      rt::Task<void> task = rt::spawn(reader(agent, seen_call, saw_error_record, !cancel));
      co_await seen_call->wait();
      if (cancel) {
        while (agent->parents_seen.empty()) co_await rt::sleep(0.01);  // the tool is waiting
        // Cancelling right after the TOOL_CALL record could stop the run before the tool began,
        // and then nothing would exist to set `cancelled`; hence the wait for parents_seen first.
        task.cancel();
      }
      bool raised_cancellation = false;
      try {
        co_await task.wait();
      } catch (...) {
        raised_cancellation = rt::is_cancellation(std::current_exception());
      }
      EXPECT_EQ(raised_cancellation, cancel);
      EXPECT_FALSE(*saw_error_record) << "cancellation is never a record";
      // Checked while the event loop still runs, because the tool may unwind a little after the
      // reader's task has ended.
      co_return co_await eventually(*cancelled);
    }());
    EXPECT_TRUE(tool_cancelled);
  }
}

}  // namespace
