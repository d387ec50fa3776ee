/*
 * Checks the two ways an agent streams. A model given by name goes through the invoker, which
 * relays its pieces and ends with an exception on failure; a model object goes through the graph,
 * which also gives tool outputs and reports a failure as a last item. A stream is usually drained
 * into a list plus an error, so both can be examined after the blocking run. The tests also cover
 * a consumer that leaves early, a stream that is not read, and the filters that choose which
 * events reach the caller.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ornil_agents/schema/a2a.hpp"
#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_fixture.hpp"

namespace {

using namespace graph_agent_test;
namespace logging = ornil::rt::logging;
using ornil::fakes::ScriptedReply;
using ornil_agents::schema::A2AStreamEventType;

// Every item of a stream, or the items before its error and that error.
struct Drained {
  std::vector<rt::Value> items;
  std::exception_ptr error;
};

// Keeps the exception as a value instead of letting it out, since otherwise the items received
// before it would be lost. The loop ends at the first empty result.
rt::Awaitable<Drained> drain(rt::AsyncStream<rt::Value> stream) {
  Drained out;
  try {
    while (auto item = co_await stream.next()) out.items.push_back(std::move(*item));
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// Compares streamed text without depending on how it was split into pieces; mappings such as tool
// outputs are skipped.
std::string joined_text(const std::vector<rt::Value>& items) {
  std::string text;
  for (const rt::Value& item : items)
    if (item.is_text()) text += item.as_text();
  return text;
}

class GraphAgentStream : public GraphAgentFixture {
 protected:
  // The model is given as a name, which puts the agent on the invoker path.
  std::shared_ptr<TestGraphAgent> invoker_agent(rt::Map kwargs = {}) {
    ReactAgentOptions options = on_fake_model(named("streamer"));
    options.kwargs = std::move(kwargs);
    return make_agent<TestGraphAgent>(std::move(options));
  }
  // The model is given as an object, which puts the agent on the graph path. It is pointed at the
  // fake server by its own settings, not through the fixture's helper.
  std::shared_ptr<TestGraphAgent> chat_agent(rt::Value tools = {}) {
    ReactAgentOptions options = named("chatter");
    options.model = std::make_shared<ornil_inference::ChatOpenAI>(
        ornil_inference::ChatOpenAISettings{.model = "fake-model", .base_url = fake->base_url()});
    options.tools = std::move(tools);
    return make_agent<TestGraphAgent>(std::move(options));
  }
};

TEST_F(GraphAgentStream, TheInvokerPathRelaysWhatTheModelEmits) {
  auto agent = invoker_agent();
  fake->push(ScriptedReply::text("Hello there, friend"));
  Drained got = rt::run_blocking(drain(agent->arun_stream("hi", {})));
  EXPECT_EQ(got.error, nullptr);
  EXPECT_EQ(joined_text(got.items), "Hello there, friend");
  // Proves the model was asked to stream, since the joined text would look the same for an answer
  // sent in one piece.
  EXPECT_TRUE(fake->requests().back().body.get("stream").truthy());
}

TEST_F(GraphAgentStream, AFailedRunGivesItsItemsThenItsError) {
  auto agent = invoker_agent();
  fake->push(ScriptedReply::error(400, "bad request"));
  Drained got = rt::run_blocking(drain(agent->arun_stream("hi", {})));
  // Has to stop the test here: rethrowing a null exception pointer is undefined behaviour.
  ASSERT_NE(got.error, nullptr);
  try {
    std::rethrow_exception(got.error);
  } catch (const rt::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Agent 'streamer': Graph execution failed: ", 0), 0u) << e.what();
  }
  // The failure is reported by the run, so the streaming layer must not log it a second time under
  // its own heading.
  for (const auto& line : capture.messages(logging::ERROR))
    EXPECT_EQ(line.find("Error during LM Invoker streaming"), std::string::npos);

  // A caller's own emitter option fails the run as a second value for it.
  Drained twice = rt::run_blocking(drain(agent->arun_stream("hi", rt::Map{{"event_emitter", rt::Value()}})));
  EXPECT_THROW(std::rethrow_exception(twice.error), rt::TypeError);
}

TEST_F(GraphAgentStream, LeavingEarlyLetsTheRunFinishAndSave) {
  auto agent = invoker_agent(rt::Map{{"memory_backend", "recording"}});
  // Lives outside the coroutine because the memory object keeps a pointer to it and uses it when a
  // save arrives.
  rt::Event saved;
  memory->on_save = &saved;
  fake->push(ScriptedReply::text("a long answer in many words"));
  // The inner block destroys the stream after one item, while the run behind it goes on. Waiting
  // for the save keeps the loop alive; otherwise the body would end at once and the blocking call
  // could return before anything was saved.
  auto body = [agent, &saved]() -> rt::Awaitable<void> {
    {
      auto stream = agent->arun_stream("hi", {});
      auto first = co_await stream.next();
      EXPECT_TRUE(first.has_value());
    }  // the consumer leaves
    co_await saved.wait();
  };
  rt::run_blocking(body());
  ASSERT_EQ(memory->saved.size(), 1u);
  // The whole answer, although the consumer took a single item.
  EXPECT_EQ(memory->saved[0].get("ai_text"), rt::Value("a long answer in many words"));
}

TEST_F(GraphAgentStream, NothingRunsBeforeTheFirstItem) {
  auto agent = invoker_agent();
  int clients = 0;
  agent->mcp_client_factory = [&clients](const rt::Map&) {
    ++clients;
    return std::make_shared<RecordingClientStub>();
  };
  agent->add_mcp_server(rt::Map{{"s", rt::Value::map({{"url", "http://127.0.0.1:1/mcp"}})}});
  // Creates the stream without asking for an item, so neither the MCP client nor the model may be
  // contacted yet.
  auto stream = agent->arun_stream("hi", {});
  // The counter belongs to the type, so it covers whichever stub the factory made.
  EXPECT_EQ(RecordingClientStub::initializations, 0);
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(GraphAgentStream, TheGraphPathGivesModelTextAndToolOutputs) {
  auto agent = chat_agent(rt::Value::list({echo_tool("echo")}));
  // Replies are used in order: the first makes the graph run the tool, and the second answers the
  // follow-up request that carries the tool's output.
  fake->push(ScriptedReply::tool_call("call_1", "echo", R"({"query": "ping"})"));
  fake->push(ScriptedReply::text("All done"));
  Drained got = rt::run_blocking(drain(agent->arun_stream("hi", {})));
  EXPECT_EQ(got.error, nullptr);
  EXPECT_EQ(joined_text(got.items), "All done");
  std::vector<rt::Value> mappings;
  for (const rt::Value& item : got.items)
    if (item.is_map()) mappings.push_back(item);
  // One mapping for the one tool call; the tool's start and the graph's other steps give nothing.
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_EQ(mappings[0], rt::Value::map({{"tool_output", "echo: ping"}}));

  fake->push(ScriptedReply::error(500, "overloaded"));
  Drained failed = rt::run_blocking(drain(agent->arun_stream("hi", {})));
  // Unlike the invoker path, the graph path does not throw, so a caller has to look for an "error"
  // key in the last item.
  EXPECT_EQ(failed.error, nullptr);
  ASSERT_FALSE(failed.items.empty());
  const rt::Value last = failed.items.back();
  ASSERT_TRUE(last.is_map());
  EXPECT_EQ(last.get("error").as_text().rfind("Streaming failed: ", 0), 0u);
  EXPECT_EQ(capture.messages(logging::ERROR).back().rfind("Agent 'chatter': Error during graph streaming: ", 0), 0u);
}

TEST_F(GraphAgentStream, GraphEventsAndTheA2AFilter) {
  auto agent = chat_agent();
  auto chunk = [](std::string text) { return rt::Value(std::make_shared<lc::AIMessageChunk>(std::move(text))); };
  // A null `expected` means the event gives the caller nothing.
  struct Case {
    rt::Value event;
    rt::Value expected;
  };
  // Text and tool outputs get through when there is something to show: output 5 becomes the text
  // "5", while empty text is dropped.
  const Case cases[] = {
      {rt::Value::map({{"event", "on_chat_model_stream"}, {"data", rt::Value::map({{"chunk", chunk("Hi")}})}}), "Hi"},
      {rt::Value::map({{"event", "on_chat_model_stream"}, {"data", rt::Value::map({{"chunk", chunk("")}})}}), {}},
      {rt::Value::map({{"event", "on_tool_end"}, {"data", rt::Value::map({{"output", 5}})}}),
       rt::Value::map({{"tool_output", "5"}})},
      {rt::Value::map({{"event", "on_tool_end"}, {"data", rt::Value::map({{"output", ""}})}}), {}},
      {rt::Value::map({{"event", "on_tool_start"}, {"data", rt::Value::map({{"input", "x"}})}}), {}},
      {rt::Value::map({{"event", "on_chain_end"}}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(agent->_process_langgraph_event(c.event), c.expected) << c.event.repr();

  auto event = [](rt::Value type, rt::Value content) {
    rt::Value e = rt::Value::map({{"content", std::move(content)}});
    // A null type leaves the key out altogether, so the filter meets an event that has no type and
    // not one whose type is null.
    if (!type.is_null()) e.as_map().set("event_type", std::move(type));
    return e;
  };
  const rt::Value status = rt::to_value(A2AStreamEventType::STATUS_UPDATE);
  EXPECT_TRUE(agent->_should_yield_a2a_event(event(status, "Working")));
  // A status of blanks has nothing to show and is dropped, as is one without content. An empty
  // content chunk, in contrast, passes.
  EXPECT_FALSE(agent->_should_yield_a2a_event(event(status, "  ")));
  EXPECT_FALSE(agent->_should_yield_a2a_event(rt::Value::map({{"event_type", status}})));
  EXPECT_TRUE(agent->_should_yield_a2a_event(event(rt::to_value(A2AStreamEventType::CONTENT_CHUNK), "")));
  for (auto type : {A2AStreamEventType::TOOL_CALL, A2AStreamEventType::TOOL_RESULT, A2AStreamEventType::FINAL_RESPONSE,
                    A2AStreamEventType::ERROR})
    EXPECT_TRUE(agent->_should_yield_a2a_event(event(rt::to_value(type), "x")));
  EXPECT_FALSE(agent->_should_yield_a2a_event(event(rt::Value(), "x")));
  // The type has to be the enum's own value; its name as plain text is not accepted.
  EXPECT_FALSE(agent->_should_yield_a2a_event(event("status_update", "x")));
}

}  // namespace
