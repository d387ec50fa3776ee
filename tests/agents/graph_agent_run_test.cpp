/*
 * Runs graph agents against the fake model server and checks the result, the thread id, the
 * wrapping of errors and what is saved to memory. A test queues a reply, runs the agent, then
 * reads the server's recorded requests, the captured log or the recording memory. Replies must be
 * queued before the run that uses them. Comparing the number of requests before and after shows
 * whether a refused run reached the model.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_fixture.hpp"

namespace {

using namespace graph_agent_test;
namespace logging = ornil::rt::logging;
using ornil::fakes::ScriptedReply;

class GraphAgentRun : public GraphAgentFixture {
 protected:
  // Routes the given options through the fake server's model, so a test may change other settings
  // but not the model or its key.
  std::shared_ptr<TestGraphAgent> agent(ReactAgentOptions options = named("runner")) {
    return make_agent<TestGraphAgent>(on_fake_model(std::move(options)));
  }
};

TEST_F(GraphAgentRun, ARunAnswersThroughTheModelAndGeneratesItsThread) {
  auto runner = agent();
  fake->push(ScriptedReply::text("Hello there"));
  rt::Map result = runner->run("hi");
  EXPECT_EQ(result.keys(), (std::vector<std::string>{"output", "full_final_state"}));
  EXPECT_EQ(result.get("output"), rt::Value("Hello there"));
  rt::Value messages = result.get("full_final_state").get("messages");
  // The question and the answer. The system text appears in the request below but is not kept in
  // the state.
  ASSERT_EQ(messages.as_list().size(), 2u);
  // The model saw today's date paragraph before the instruction.
  rt::Value system = fake->requests().back().body.get("messages").as_list().at(0);
  EXPECT_NE(system.get("content").as_text().find("\n\nHelp."), std::string::npos);
  // Searching backwards from position 0 can match at the very start or not at all, so a result of
  // 0 means "begins with".
  EXPECT_EQ(system.get("content").as_text().rfind("Very important: The user's timezone is ", 0), 0u);

  auto generated = capture.messages(logging::INFO);
  auto line = std::find_if(generated.begin(), generated.end(),
                           [](const std::string& m) { return m.rfind("Agent 'runner': Generated new thread ID: ", 0) == 0; });
  ASSERT_NE(line, generated.end());
  // The id is generated, so its value cannot be compared; its length of 36 characters can.
  EXPECT_EQ(line->size(), std::string("Agent 'runner': Generated new thread ID: ").size() + 36);
}

// The thread id is written into the mapping the caller passed, which lets the caller reuse that
// mapping and stay on the same thread.
TEST_F(GraphAgentRun, TheCallersConfigurableGetsTheThreadOnce) {
  auto runner = agent();
  rt::Value configurable = rt::Value::map({{"user", "u1"}});
  rt::Value config = runner->_create_graph_config(rt::Map{{"configurable", configurable}});
  EXPECT_TRUE(config.get("configurable").is(configurable));  // the caller's own mapping
  EXPECT_EQ(configurable.as_map().keys(), (std::vector<std::string>{"user", "thread_id"}));
  const rt::Value thread = configurable.get("thread_id");
  capture.handler().clear();
  // The id is already there, so this call makes no second one and logs nothing.
  runner->_create_graph_config(rt::Map{{"configurable", configurable}});
  EXPECT_EQ(configurable.get("thread_id"), thread);
  EXPECT_TRUE(capture.messages().empty());

  // What counts is whether the key is present, not whether it holds a value: null here does not
  // ask for a new id.
  rt::Value none_thread = rt::Value::map({{"thread_id", rt::Value()}});
  runner->_create_graph_config(rt::Map{{"configurable", none_thread}});
  EXPECT_TRUE(none_thread.get("thread_id").is_null());  // a present key is left alone

  ReactAgentOptions keyed = named("keyed");
  // The id goes under this key in place of "thread_id", not in addition to it.
  keyed.thread_id_key = "conversation";
  rt::Value mine = rt::make_map();
  agent(std::move(keyed))->_create_graph_config(rt::Map{{"configurable", mine}});
  EXPECT_EQ(mine.as_map().keys(), std::vector<std::string>{"conversation"});

  // Text cannot take a thread key, so it is refused and not replaced by a new mapping.
  EXPECT_THROW(runner->_create_graph_config(rt::Map{{"configurable", "thread"}}), rt::TypeError);
}

TEST_F(GraphAgentRun, FailuresAreWrappedOnceAndInputErrorsPassAsTheyAre) {
  auto runner = agent();
  fake->push(ScriptedReply::error(400, "bad request"));
  try {
    runner->run("hi");
    FAIL();
  } catch (const rt::RuntimeError& e) {
    const std::string text = e.what();
    // Two layers each add their prefix once: the graph execution inside, and the blocking `run`
    // around it.
    EXPECT_EQ(text.rfind("Agent 'runner': Error in sync 'run'. Original: Agent 'runner': Graph execution failed: ", 0), 0u)
        << text;
  }
  auto errors = capture.messages(logging::ERROR);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().rfind("Agent 'runner': Error during graph execution: ", 0), 0u);

  // An input the kind refuses passes unwrapped, and the graph never runs.
  const auto asked = fake->requests().size();
  // Calls `_arun` directly, without the blocking wrapper, so the type error is seen just as the
  // input step throws it.
  EXPECT_THROW(rt::run_blocking(runner->_arun(rt::Value(5), {})), rt::TypeError);
  EXPECT_EQ(fake->requests().size(), asked);

  // Inside a running loop the blocking run is refused, wrapped, and runs nothing.
  auto inside = [runner]() -> rt::Awaitable<void> {
    try {
      runner->run("hi");
      ADD_FAILURE();
    } catch (const rt::RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Agent 'runner': Error in sync 'run'. Original: ", 0), 0u);
    }
    // Nothing else in the body makes this lambda a coroutine, so it would not compile without this
    // line.
    co_return;
  };
  rt::run_blocking(inside());
  EXPECT_EQ(fake->requests().size(), asked);
}

TEST_F(GraphAgentRun, TheExchangeIsSavedToMemoryButNeverTheMissingAnswer) {
  ReactAgentOptions options = named("remembering");
  options.kwargs = rt::Map{{"memory_backend", "recording"}};
  auto runner = agent(std::move(options));
  fake->push(ScriptedReply::text("Paris"));
  // "memory_user_id" decides whose memory the exchange goes to; the next run leaves it out and
  // falls back to the agent's identity.
  runner->run("capital of France?", rt::Map{{"memory_user_id", "user-7"}});
  ASSERT_EQ(memory->saved.size(), 1u);
  EXPECT_EQ(memory->saved[0].get("user_text"), rt::Value("capital of France?"));
  EXPECT_EQ(memory->saved[0].get("ai_text"), rt::Value("Paris"));
  EXPECT_EQ(memory->saved[0].get("user_id"), rt::Value("user-7"));

  // A query given as a mapping is saved as its text; a failing save leaves the result alone.
  fake->push(ScriptedReply::text("Rome"));
  rt::Map result = rt::run_blocking(runner->_arun(rt::Value::map({{"query", "and Italy?"}}), {}));
  EXPECT_EQ(memory->saved.back().get("user_text"), rt::Value("and Italy?"));
  EXPECT_EQ(memory->saved.back().get("user_id"), rt::Value(runner->memory_agent_id));
  // The adapter now throws, yet the answer must still come back: remembering is an extra and may
  // not cost the caller the result.
  memory->fails = true;
  fake->push(ScriptedReply::text("Berlin"));
  EXPECT_EQ(runner->run("and Germany?").get("output"), rt::Value("Berlin"));
  memory->fails = false;

  // An answer the output hook could not find is not remembered.
  const auto saves = memory->saved.size();
  // Hands over the marker text directly, as if extraction had failed. Saving it would later bring
  // it back as a remembered answer.
  rt::run_blocking(runner->_memory_save_interaction("q", rt::Value(EXTRACTION_FAILED_OUTPUT), rt::Value()));
  EXPECT_EQ(memory->saved.size(), saves);
}

}  // namespace
