// Model tokens in the A2A event stream, over two model turns (an answer calling a tool, then the
// final answer): through a chat model's "messages" items (the fake chat model, ChatOpenAI on the
// fake model server) and through a model invoker's emitter (the OpenAI-compatible invoker on the
// fake model server). Each token comes before the records after it, none after the final response.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/inference/chat_openai.hpp"
#include "runtime/async/run.hpp"
#include "tests/agents/a2a_stream_support.hpp"
#include "tests/agents/graph_agent_fixture.hpp"

namespace {

using namespace a2a_stream_test;
using ornil::fakes::ScriptedReply;

class A2AStreamTokensTest : public graph_agent_test::GraphAgentFixture {};

enum class Path { fake_chat_model, chat_openai, invoker };

TEST_F(A2AStreamTokensTest, EveryTokenOfEveryTurnArrivesBeforeTheRecordsAfterIt) {
  for (Path path : {Path::fake_chat_model, Path::chat_openai, Path::invoker}) {
    SCOPED_TRACE(static_cast<int>(path));
    LangGraphAgentOptions options;
    options.name = "talker";
    options.instruction = "Help.";
    options.tools = rt::Value::list({rt::Value(echo_tool("search"))});
    if (path == Path::fake_chat_model) {
      auto model = std::make_shared<lc::FakeChatModel>();
      lc::ScriptedAnswer first = calling_as("search", "call_1");
      first.tokens = {"Let ", "me ", "look."};
      model->queue_answer(first);
      model->queue_answer({.tokens = {"It ", "is ", "sunny."}});
      options.model = model;
    } else {
      ScriptedReply first = ScriptedReply::tool_call("call_1", "search", R"({"query": "q"})");
      first.content = "Let me look.";
      fake->push(first);
      fake->push(ScriptedReply::text("It is sunny."));
      if (path == Path::chat_openai) {
        options.model = std::make_shared<ornil_inference::ChatOpenAI>(
            ornil_inference::ChatOpenAISettings{.model = "fake-model", .base_url = fake->base_url()});
      } else {
        options.model = "openai-compatible/fake-model@" + fake->base_url();
        options.config = rt::Map{{"lm_credentials", "sk-test"}};
      }
    }
    options.enable_a2a_token_streaming = true;
    auto agent = make_agent<StreamTestAgent>(std::move(options));
    Drained got = rt::run_blocking(drain(agent->arun_a2a_stream("weather?", on_thread("t-tokens"))));
    ASSERT_EQ(got.error, nullptr);

    // The tokens between the records that are no tokens, turn by turn.
    std::vector<std::string> turns{""};
    std::vector<A2AStreamEventType> others;
    for (const rt::Value& event : got.events) {
      if (type_of(event) == A2AStreamEventType::CONTENT_CHUNK) {
        EXPECT_EQ(event.get("metadata").get("kind"), rt::Value("token"));
        turns.back() += event.get("content").as_text();
        continue;
      }
      others.push_back(type_of(event));
      turns.emplace_back();
    }
    EXPECT_EQ(others, (std::vector<A2AStreamEventType>{
                          A2AStreamEventType::STATUS_UPDATE, A2AStreamEventType::TOOL_CALL,
                          A2AStreamEventType::TOOL_RESULT, A2AStreamEventType::STATUS_UPDATE,
                          A2AStreamEventType::FINAL_RESPONSE}));
    EXPECT_EQ(turns, (std::vector<std::string>{"", "Let me look.", "", "It is sunny.", "", ""}));
    const rt::Value& final = got.events.back();
    EXPECT_EQ(final.get("content"), rt::Value(""));
    EXPECT_EQ(final.get("metadata").get("streaming"), rt::Value(true));
    if (path == Path::invoker) {
      EXPECT_EQ(agent->event_emitter, nullptr) << "the agent's own emitter is neither made nor used";
    }
  }
}

// A graph whose one model turn emits, through the stream's emitter, texts and values that are no
// text (a node's own events), then answers.
class EmittingAgent : public StreamTestAgent {
 public:
  using StreamTestAgent::StreamTestAgent;

 protected:
  std::shared_ptr<const lg::CompiledStateGraph> define_graph(lg::StateGraph& builder) override {
    builder.add_node("agent", [](rt::Value state, lc::RunnableConfig) -> rt::Awaitable<rt::Value> {
      auto emitter = state.get("event_emitter").object_as<ornil_core::EventEmitter>();
      rt::Value step = rt::make_map({{"step", "search"}});
      const rt::Value emitted[] = {rt::Value("Hel"), step,          rt::Value(rt::Bytes("ab")),
                                   rt::Value(3),     rt::Value(""), rt::Value(),
                                   rt::Value("lo")};
      for (const rt::Value& value : emitted) {
        co_await emitter->emit(value);
        if (value.is_map()) step.as_map().set("step", "changed");
      }
      auto answer = std::make_shared<lc::AIMessage>("Hello");
      answer->response_metadata.set("finish_reason", "stop");
      co_return rt::Value::map({{"messages", rt::Value::list({rt::Value(answer)})}});
    });
    builder.set_entry_point("agent");
    builder.add_edge("agent", lg::END);
    return builder.compile(checkpointer);
  }
};

// Texts go on as they are; a value that is no text as its event's JSON text reads back (bytes as
// their text form, a mapping as it was when emitted); empty and null values give no record.
TEST_F(A2AStreamTokensTest, EmittedValuesThatAreNoTextBecomeTokensAsTheirJsonReadsBack) {
  LangGraphAgentOptions options;
  options.name = "emitter";
  options.model = "openai-compatible/fake-model@" + fake->base_url();
  options.config = rt::Map{{"lm_credentials", "sk-test"}};
  options.enable_a2a_token_streaming = true;
  auto agent = make_agent<EmittingAgent>(std::move(options));
  Drained got = rt::run_blocking(drain(agent->arun_a2a_stream("go", on_thread("t-emit"))));
  ASSERT_EQ(got.error, nullptr);
  rt::List tokens;
  for (const rt::Value& event : got.events)
    if (type_of(event) == A2AStreamEventType::CONTENT_CHUNK) tokens.push_back(event.get("content"));
  EXPECT_EQ(rt::Value(tokens), rt::Value::list({rt::Value("Hel"), rt::make_map({{"step", "search"}}),
                                                rt::Value("b'ab'"), rt::Value(3), rt::Value("lo")}));
  EXPECT_EQ(type_of(got.events.back()), A2AStreamEventType::FINAL_RESPONSE);
}

}  // namespace
