// The ChatOpenAI chat model against the scripted model server on loopback.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/chat/structured_tool.hpp"
#include "platform/inference/chat_openai.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/platform_inference/provider_test_support.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace lc = ornil::lc;

using namespace provider_test;
using ornil::fakes::FakeModelServer;

// The bearer token that model() sends. It is distinctive enough that finding it in an error text
// can only mean the key leaked into that text.
constexpr const char* kChatKey = "sk-chat-key-777";

// The system text and the question are both compared word for word in the expected request bodies,
// so a change to "Be brief." has to be made there as well.
std::vector<lc::MessagePtr> conversation(const char* question) {
  return {std::make_shared<lc::SystemMessage>("Be brief."), std::make_shared<lc::HumanMessage>(question)};
}

// The handler's "found" matters to no test here: the model's tool calls are only compared, not
// executed.
lc::ToolPtr search_tool() {
  return lc::StructuredTool::from_function(
      "search", "Searches", lc::ToolSchema::Builder("S").field("query", lc::arg_string(), true).build(),
      [](const rt::Map&) { return rt::Value("found"); });
}

class ChatOpenAITest : public ::testing::Test {
 protected:
  // Reads the address from the running fake, so it can only be called while the fixture is alive.
  // With no hyperparameters given, the settings hold an empty map.
  std::shared_ptr<ChatOpenAI> model(rt::Map hyperparameters = {}) {
    return std::make_shared<ChatOpenAI>(ChatOpenAISettings{.model = "fake-model",
                                                           .base_url = fake->base_url(),
                                                           .api_key = kChatKey,
                                                           .hyperparameters = std::move(hyperparameters)});
  }

  // Drains a whole stream synchronously, so that a plain test body can look at the chunks as a
  // vector.
  static std::vector<lc::AIMessageChunk> collect(lc::ChatRunnable& runnable,
                                                 std::vector<lc::MessagePtr> messages) {
    // The coroutine refers to the closure and, through it, to the parameters of collect(). Both
    // must outlive it, which holds because rt::run below finishes before collect() returns.
    auto run = [&]() -> rt::Awaitable<std::vector<lc::AIMessageChunk>> {
      std::vector<lc::AIMessageChunk> chunks;
      // The messages are moved out here, so the closure is good for one run only.
      auto stream = runnable.astream(std::move(messages));
      while (auto chunk = co_await stream.next()) chunks.push_back(std::move(*chunk));
      co_return chunks;
    };
    return rt::run(run());
  }

  // GoogleTest builds a new fixture for each test, so the reply queue and the recorded requests
  // start empty and requests().at(0) is the test's own first request.
  ServerThread<FakeModelServer> fake;
};

// Even a caller that awaits one whole answer gets it through a streamed request: the expected body
// has "stream": true and asks for usage to be included.
TEST_F(ChatOpenAITest, AinvokeAnswersWithUsageAndSendsTheSettings) {
  ScriptedReply reply = ScriptedReply::text("Hello there");
  reply.usage = ScriptedUsage{9, 2};
  fake->push(reply);
  auto chat = model(rt::Map{{"temperature", 0.3}, {"max_tokens", 64}});
  lc::AIMessage answer = rt::run(chat->ainvoke(conversation("Hi")));
  EXPECT_EQ(answer.text(), "Hello there");
  EXPECT_TRUE(answer.tool_calls.empty());
  // The total is derived from the scripted counts, 9 + 2 = 11. The two empty optionals are details
  // that the reply does not report.
  EXPECT_EQ(answer.usage_metadata, (lc::UsageMetadata{9, 2, 11, std::nullopt, std::nullopt}));
  EXPECT_EQ(answer.response_metadata.get("finish_reason"), rt::Value("stop"));
  EXPECT_EQ(answer.response_metadata.get("model_name"), rt::Value("fake-model"));
  ASSERT_TRUE(answer.id);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the id
  // begins with the prefix.
  EXPECT_EQ(answer.id->rfind("chatcmpl-", 0), 0u);

  const auto request = fake->requests().at(0);
  EXPECT_EQ(request.headers.get("Authorization"), std::string("Bearer ") + kChatKey);
  // The whole body is compared, so an extra key fails the test just as a missing one does. Both
  // hyperparameters land at the top level, beside "model".
  const rt::Value expected = rt::parse_json(R"({
    "model": "fake-model",
    "messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}],
    "temperature": 0.3, "max_tokens": 64, "stream": true, "stream_options": {"include_usage": true}})");
  EXPECT_EQ(request.body, expected) << request.raw_body;
  EXPECT_EQ(chat->model_id().to_string(), "openai-compatible/fake-model@" + fake->base_url());
  EXPECT_EQ(chat->type_name(), "ChatOpenAI");
}

TEST_F(ChatOpenAITest, AstreamYieldsTheChunksInOrder) {
  ScriptedReply reply = ScriptedReply::text("The sky is blue");
  reply.usage = ScriptedUsage{5, 4};
  fake->push(reply);
  auto chat = model();
  std::vector<lc::AIMessageChunk> chunks = collect(*chat, conversation("Sky?"));
  // Chunks without text are skipped, so the check does not depend on how many chunks carry only
  // metadata.
  std::vector<std::string> texts;
  for (const auto& chunk : chunks)
    if (!chunk.text().empty()) texts.push_back(chunk.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"The ", "sky ", "is ", "blue"}));
  // Adding the chunks up from an empty one must give what ainvoke would return: the joined text, a
  // total of 5 + 4 = 9 tokens and the finish reason, whichever chunk brought it.
  lc::AIMessageChunk whole;
  for (const auto& chunk : chunks) whole += chunk;
  EXPECT_EQ(whole.text(), "The sky is blue");
  EXPECT_EQ(whole.usage_metadata, (lc::UsageMetadata{5, 4, 9, std::nullopt, std::nullopt}));
  EXPECT_EQ(whole.response_metadata.get("finish_reason"), rt::Value("stop"));
}

TEST_F(ChatOpenAITest, BoundToolsAreSentAndCallsComeBack) {
  ScriptedReply reply = ScriptedReply::tool_call("call_a", "search", R"({"query":"cats"})");
  // A second call in the same reply checks that order, ids and arguments stay apart when several
  // calls come back together.
  reply.tool_calls.push_back({"call_b", "search", R"({"query":"dogs"})"});
  fake->push(reply);
  auto chat = model();
  auto tool = search_tool();
  lc::ChatRunnablePtr bound = chat->bind_tools({tool});
  lc::AIMessage answer = rt::run(bound->ainvoke(conversation("Find pets")));
  ASSERT_EQ(answer.tool_calls.size(), 2u);
  EXPECT_EQ(answer.tool_calls[0], (lc::ToolCall{"call_a", "search", rt::Map{{"query", "cats"}}}));
  EXPECT_EQ(answer.tool_calls[1], (lc::ToolCall{"call_b", "search", rt::Map{{"query", "dogs"}}}));
  EXPECT_EQ(answer.response_metadata.get("finish_reason"), rt::Value("tool_calls"));
  const rt::Value tools = fake->requests().at(0).body.get("tools");
  // The parameters are taken from the tool's own schema, so this pins the envelope around the
  // schema and that it is passed on unchanged, not what the schema contains.
  const rt::Value expected = rt::make_list({rt::make_map(
      {{"type", "function"},
       {"function", rt::make_map({{"name", "search"},
                                  {"description", "Searches"},
                                  {"parameters", rt::Value(tool->args_schema.json_schema())}})}})});
  EXPECT_EQ(tools, expected);

  // Bad arguments name the tool.
  fake->push(ScriptedReply::tool_call("call_c", "search", "{broken"));
  // Arguments travel as a JSON string, so "{broken" only shows up when that string is parsed. It
  // must raise an error rather than yield a call with missing arguments.
  EXPECT_THROW(rt::run(bound->ainvoke(conversation("Find pets"))), rt::ValueError);
}

TEST_F(ChatOpenAITest, ConversationWithToolTurnsReachesTheWireForm) {
  fake->push(ScriptedReply::text("Cats found."));
  // An assistant turn with empty text and a tool call is expected as "content": null. Its argument
  // map becomes a string, compared character by character, so the compact form without spaces
  // matters.
  auto ai = std::make_shared<lc::AIMessage>(
      lc::MessageContent(""), std::vector<lc::ToolCall>{{"call_a", "search", rt::Map{{"query", "cats"}}}});
  std::vector<lc::MessagePtr> messages = conversation("Find cats");
  messages.push_back(ai);
  // The id "call_a" is what ties this result to the call in the assistant turn before it.
  messages.push_back(std::make_shared<lc::ToolMessage>(lc::MessageContent("3 cats"), "call_a"));
  // A ChatMessage carries its own role, which is expected on the wire as given.
  messages.push_back(std::make_shared<lc::ChatMessage>(lc::MessageContent("note"), "developer"));
  rt::run(model()->ainvoke(messages));
  const rt::Value expected = rt::parse_json(R"([
    {"role": "system", "content": "Be brief."},
    {"role": "user", "content": "Find cats"},
    {"role": "assistant", "content": null,
     "tool_calls": [{"id": "call_a", "type": "function", "function": {"name": "search", "arguments": "{\"query\":\"cats\"}"}}]},
    {"role": "tool", "tool_call_id": "call_a", "content": "3 cats"},
    {"role": "developer", "content": "note"}
  ])");
  EXPECT_EQ(fake->requests().at(0).body.get("messages"), expected) << fake->requests().at(0).raw_body;
}

TEST_F(ChatOpenAITest, FailuresNameTheModelWithoutTheKey) {
  // The server echoes the key on purpose. Without that, finding no key in the error text would
  // prove nothing.
  fake->push(ScriptedReply::error(429, std::string("Rate limit for key ") + kChatKey));
  const ModelFailure failure = model_failure([&] { rt::run(model()->ainvoke(conversation("Hi"))); });
  EXPECT_EQ(failure.status, 429);
  EXPECT_TRUE(contains(failure.text, "Model 'openai-compatible/fake-model@")) << failure.text;
  EXPECT_FALSE(contains(failure.text, kChatKey)) << failure.text;
  // The URL is checked in the constructor, so a bad one fails before there is a model to call.
  EXPECT_THROW(ChatOpenAI(ChatOpenAISettings{.model = "m", .base_url = "not a url"}), rt::ValueError);
  // Without a base_url the id has the "openai" prefix and no "@" part, while a model at another
  // URL carries that URL in its id.
  EXPECT_EQ(ChatOpenAI(ChatOpenAISettings{.model = "gpt-4o-mini"}).model_id().to_string(),
            "openai/gpt-4o-mini");
}

// Like the host binding: without a key of its own, a model at OpenAI's URL takes OPENAI_API_KEY;
// one at any other URL stays keyless, so that key never goes to another server.
TEST_F(ChatOpenAITest, WithoutAKeyOnlyOpenAisOwnUrlTakesTheEnvironmentsKey) {
  // The variable has to be set before the models are built, since the key is already resolved in
  // settings() right after construction. The named object keeps it set until the test ends.
  ornil::testing::ScopedEnv key("OPENAI_API_KEY", "sk-from-env");
  struct Case {
    const char* name;
    ChatOpenAISettings settings;
    const char* api_key;
  };
  for (const Case& c : std::vector<Case>{
           {"OpenAI's URL", {.model = "gpt-4.1"}, "sk-from-env"},
           {"OpenAI's URL, a key given", {.model = "gpt-4.1", .api_key = kChatKey}, kChatKey},
           {"another URL", {.model = "fake-model", .base_url = fake->base_url()}, ""},
       })
    EXPECT_EQ(ChatOpenAI(c.settings).settings().api_key, c.api_key) << c.name;

  // The same rule seen on the wire: with the variable still set, a keyless model sends no
  // Authorization header at all, not one with an empty token.
  fake->push(ScriptedReply::text("keyless"));
  const auto keyless =
      std::make_shared<ChatOpenAI>(ChatOpenAISettings{.model = "fake-model", .base_url = fake->base_url()});
  EXPECT_EQ(rt::run(keyless->ainvoke(conversation("Hi"))).text(), "keyless");
  EXPECT_FALSE(fake->requests().at(0).headers.contains("Authorization"));
}

TEST_F(ChatOpenAITest, ATimeOutPastWhatTheClockCountsMeansNoLimitAndABadOneIsRefused) {
  const auto with_timeout = [&](double seconds) {
    return std::make_shared<ChatOpenAI>(ChatOpenAISettings{
        .model = "fake-model", .base_url = fake->base_url(), .api_key = kChatKey, .timeout = seconds});
  };
  // 1e10 seconds are 1e19 nanoseconds, more than the 9.2e18 that a signed 64-bit count holds, so a
  // plain conversion would overflow. Such values and infinity must still get an answer.
  for (double seconds : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
    fake->push(ScriptedReply::text("still here"));
    EXPECT_EQ(rt::run(with_timeout(seconds)->ainvoke(conversation("Hi"))).text(), "still here") << seconds;
  }
  // NaN compares false with everything, so a test such as "less than zero" alone would let it
  // through.
  for (double seconds : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    // Building the model and calling it both happen inside the try, so the refusal may come from
    // either step.
    try {
      rt::run(with_timeout(seconds)->ainvoke(conversation("Hi")));
      ADD_FAILURE() << "no error for " << seconds;
    } catch (const rt::ValueError& e) {
      EXPECT_TRUE(contains(e.what(), "ChatOpenAI: timeout must be a non-negative number of seconds"))
          << e.what();
    }
  }
  // Three accepted time-outs made three requests, so the two refused ones never reached the
  // server.
  EXPECT_EQ(fake->requests().size(), 3u);
}

}  // namespace
