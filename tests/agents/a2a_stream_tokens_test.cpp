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

}  // namespace
