// The Anthropic back end against a fake server speaking the messages wire format on loopback.
#include <gtest/gtest.h>

#include "platform/chat/structured_tool.hpp"
#include "platform/inference/builder.hpp"
#include "tests/fakes/fake_anthropic_server.hpp"
#include "tests/platform_inference/provider_test_support.hpp"

namespace {

namespace lc = ornil::lc;

using namespace provider_test;
using ornil::fakes::FakeAnthropicServer;

struct AnthropicBackEnd {
  using Server = FakeAnthropicServer;
  static constexpr const char* kKey = "sk-ant-secret-42";
  static constexpr const char* kModel = "anthropic/claude-test";
};

class AnthropicInvokerTest : public ProviderInvokerTest<AnthropicBackEnd> {};

TEST_F(AnthropicInvokerTest, SendsTheConversationToolsAndHyperparametersInTheMessagesFormat) {
  server->push(ScriptedReply::text("It is sunny."));
  LMInvokerPtr invoker = make_invoker();
  invoker->set_tools({weather_tool()});
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  std::vector<Message> conversation{
      Message::system("Be brief."),
      Message::user(rt::List{
          "What is in", rt::Map{{"type", "image_url"}, {"image_url", rt::Map{{"url", png}}}},
          rt::Map{{"type", "image_url"}, {"image_url", rt::Map{{"url", "https://example.com/a.jpg"}}}}}),
      Message::assistant(std::vector<ToolCall>{{"toolu_1", "get_weather", rt::Map{{"city", "Paris"}}}}),
      Message::user(std::vector<ToolResult>{{"toolu_1", rt::Value("sunny")}}),
      Message::user("And tomorrow?")};
  rt::Map hyperparameters{{"temperature", 0.2},
                          {"top_p", 0.9},
                          {"top_k", 5},
                          {"stop_sequences", rt::make_list({"END"})},
                          {"max_tokens", 100}};
  ask(invoker, conversation, nullptr, hyperparameters);

  ASSERT_EQ(server->requests().size(), 1u);
  const auto request = server->requests()[0];
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.headers.get("x-api-key"), kKey);
  EXPECT_EQ(request.headers.get("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(contains(request.raw_body, kKey));
  const rt::Value& body = request.body;
  EXPECT_EQ(body.get("model"), rt::Value("claude-test"));
  EXPECT_EQ(body.get("system"), rt::Value("Be brief."));
  EXPECT_EQ(body.get("max_tokens"), rt::Value(100));
  EXPECT_EQ(body.get("temperature"), rt::Value(0.2));
  EXPECT_EQ(body.get("top_p"), rt::Value(0.9));
  EXPECT_EQ(body.get("top_k"), rt::Value(5));
  EXPECT_EQ(body.get("stop_sequences"), rt::make_list({"END"}));
  EXPECT_FALSE(body.contains("stream"));

  const rt::Value expected_messages = rt::parse_json(R"([
    {"role": "user", "content": [
      {"type": "text", "text": "What is in"},
      {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "iVBORw0KGgo="}},
      {"type": "image", "source": {"type": "url", "url": "https://example.com/a.jpg"}}]},
    {"role": "assistant", "content": [
      {"type": "tool_use", "id": "toolu_1", "name": "get_weather", "input": {"city": "Paris"}}]},
    {"role": "user", "content": [
      {"type": "tool_result", "tool_use_id": "toolu_1", "content": "sunny"},
      {"type": "text", "text": "And tomorrow?"}]}])");
  EXPECT_EQ(body.get("messages"), expected_messages) << body.get("messages").repr();
  const rt::Value tools = body.get("tools");
  ASSERT_TRUE(tools.is_list());
  ASSERT_EQ(tools.as_list().size(), 1u);
  EXPECT_EQ(tools.as_list()[0].get("name"), rt::Value("get_weather"));
  EXPECT_EQ(tools.as_list()[0].get("description"), rt::Value("The weather of a city"));
  EXPECT_EQ(tools.as_list()[0].get("input_schema").get("required"), rt::make_list({"city"}));
}

TEST_F(AnthropicInvokerTest, SendsAnAnswerLimitWhenNoHyperparameterSetsOneAndJsonForNonTextToolOutputs) {
  server->push(ScriptedReply::text("ok"));
  ask({Message::assistant(std::vector<ToolCall>{{"t1", "f", {}}}),
       Message::user(std::vector<ToolResult>{{"t1", rt::make_map({{"n", 1}})}})});
  const rt::Value body = server->requests()[0].body;
  EXPECT_EQ(body.get("max_tokens"), rt::Value(4096));
  EXPECT_FALSE(body.contains("system"));
  EXPECT_EQ(body.get("messages").as_list()[1].get("content").as_list()[0].get("content"),
            rt::Value("{\"n\": 1}"));
}

TEST_F(AnthropicInvokerTest, ReadsPlainAnswersWithTextToolCallsAndUsage) {
  ScriptedReply text = ScriptedReply::text("Hello there.");
  text.usage = ScriptedUsage{12, 3};
  server->push(text);
  LMInvokerPtr invoker = make_invoker();
  LMOutput out = ask(invoker, {Message::user("hi")});
  EXPECT_EQ(out.response, "Hello there.");
  EXPECT_TRUE(out.tool_calls.empty());
  EXPECT_EQ(out.finish_reason, "end_turn");
  EXPECT_EQ(out.token_usage, (TokenUsage{12, 3}));

  ScriptedReply calls = ScriptedReply::tool_call("toolu_a", "get_weather", R"({"city":"Zürich"})");
  calls.content = "Let me look.";
  calls.tool_calls.push_back({"toolu_b", "get_time", "{}"});
  server->push(calls);
  out = ask(invoker, {Message::user("weather?")});  // the same invoker on the next event loop
  EXPECT_EQ(out.response, "Let me look.");
  EXPECT_EQ(out.finish_reason, "tool_use");
  ASSERT_EQ(out.tool_calls.size(), 2u);
  EXPECT_EQ(out.tool_calls[0], (ToolCall{"toolu_a", "get_weather", rt::Map{{"city", "Zürich"}}}));
  EXPECT_EQ(out.tool_calls[1], (ToolCall{"toolu_b", "get_time", {}}));
}

TEST_F(AnthropicInvokerTest, ReportsNoUsageWhenAnalyticsAreOff) {
  server->push(ScriptedReply::text("ok"));
  rt::Map config = fast_retry_config();
  config.set("output_analytics", false);
  EXPECT_FALSE(ask(make_invoker(config), {Message::user("hi")}).token_usage.has_value());
}

TEST_F(AnthropicInvokerTest, StreamsTextChunksInOrderAndReturnsTheWholeAnswer) {
  ScriptedReply reply = ScriptedReply::text("Hello there, friend.");
  reply.usage = ScriptedUsage{7, 4};
  server->push(reply);
  StreamCapture capture;
  LMOutput out = ask({Message::user("hi")}, capture.emitter);
  EXPECT_EQ(capture.chunks(), (std::vector<std::string>{"Hello ", "there, ", "friend."}));
  EXPECT_EQ(out.response, "Hello there, friend.");
  EXPECT_EQ(out.finish_reason, "end_turn");
  EXPECT_EQ(out.token_usage, (TokenUsage{7, 4}));
  EXPECT_EQ(server->requests()[0].body.get("stream"), rt::Value(true));
  EXPECT_EQ(server->requests()[0].headers.get("x-api-key"), kKey);
}

TEST_F(AnthropicInvokerTest, StreamsToolCallsAssembledFromTheirJsonChunks) {
  ScriptedReply reply =
      ScriptedReply::tool_call("toolu_x", "get_weather", R"({"city":"São Paulo","days":[1,2,3]})");
  reply.content = "Checking.";
  reply.tool_calls.push_back({"toolu_y", "get_time", ""});
  server->push(reply);
  StreamCapture capture;
  LMOutput out = ask({Message::user("weather?")}, capture.emitter);
  EXPECT_EQ(joined(capture.chunks()), "Checking.");
  EXPECT_EQ(out.response, "Checking.");
  EXPECT_EQ(out.finish_reason, "tool_use");
  ASSERT_EQ(out.tool_calls.size(), 2u);
  EXPECT_EQ(out.tool_calls[0],
            (ToolCall{"toolu_x", "get_weather",
                      rt::Map{{"city", "São Paulo"}, {"days", rt::make_list({1, 2, 3})}}}));
  EXPECT_EQ(out.tool_calls[1], (ToolCall{"toolu_y", "get_time", {}}));
}

TEST_F(AnthropicInvokerTest, RetriesRateLimitsOverloadAndStreamsCutBeforeAnyText) {
  expect_retried(
      {{"429", false, [](FakeAnthropicServer& s) { s.push(ScriptedReply::error(429, "slow down")); }},
       {"529", true, [](FakeAnthropicServer& s) { s.push(ScriptedReply::error(529, "Overloaded")); }},
       {"error event", true,
        [](FakeAnthropicServer& s) {
          s.push_stream_error(ScriptedReply::text("never seen"), 1, 529, "Overloaded");
        }},
       {"cut stream", true, [](FakeAnthropicServer& s) { s.push(cut_after("never seen", 1)); }},
       {"cut body", false, [](FakeAnthropicServer& s) { s.push(cut_after("never seen", 0)); }}});
}

TEST_F(AnthropicInvokerTest, DoesNotRetryOnceTextWentOutAndSaysWhatHappened) {
  server->push(cut_after("Hello there friend", 4));  // message_start, block start, ping, "Hello "
  StreamCapture capture;
  const std::string text = model_error_text([&] { ask({Message::user("hi")}, capture.emitter); });
  EXPECT_TRUE(contains(text, "Model 'anthropic/claude-test'")) << text;
  EXPECT_EQ(capture.chunks(), (std::vector<std::string>{"Hello "}));
  EXPECT_EQ(server->requests().size(), 1u);

  server->push_stream_error(ScriptedReply::text("Hello there friend"), 5, 529, "Overloaded");
  StreamCapture second;
  const std::string overloaded = model_error_text([&] { ask({Message::user("hi")}, second.emitter); });
  EXPECT_TRUE(contains(overloaded, "overloaded_error")) << overloaded;
  EXPECT_TRUE(contains(overloaded, "529")) << overloaded;
  EXPECT_EQ(second.chunks(), (std::vector<std::string>{"Hello ", "there "}));
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(AnthropicInvokerTest, ErrorRepliesNameTheModelAndTheStatusButNeverTheKey) {
  server->push(ScriptedReply::error(400, std::string("bad request from key ") + kKey));
  std::string text = model_error_text([&] { ask({Message::user("hi")}); });
  EXPECT_TRUE(contains(text, "Model 'anthropic/claude-test'")) << text;
  EXPECT_TRUE(contains(text, "HTTP 400")) << text;
  EXPECT_TRUE(contains(text, "invalid_request_error")) << text;
  EXPECT_FALSE(contains(text, kKey)) << text;
  EXPECT_TRUE(contains(text, "***")) << text;
  EXPECT_EQ(server->requests().size(), 1u);

  server->require_api_key("another-key");
  const ModelFailure refused = model_failure([&] { ask({Message::user("hi")}); });
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(contains(refused.text, "authentication_error")) << refused.text;
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(AnthropicInvokerTest, GivesUpAfterTheLastRetry) {
  for (int i = 0; i < 3; ++i) server->push(ScriptedReply::error(500, "boom"));
  const ModelFailure failure = model_failure([&] { ask({Message::user("hi")}); });
  EXPECT_EQ(failure.status, 500);
  EXPECT_TRUE(contains(failure.text, "api_error")) << failure.text;
  EXPECT_EQ(server->requests().size(), 3u);
}

TEST_F(AnthropicInvokerTest, RepliesItCannotReadAreModelErrorsNotEmptyAnswers) {
  // What the model or a gateway names, of any length, is quoted by an excerpt.
  const std::string long_name(200 * 1024, 'n');
  const std::string long_type = "text/plain; name=" + std::string(32 * 1024, 't');
  expect_unreadable(
      {{"not JSON", false, "<html>oops</html>", "text/html",
        "unreadable reply (not JSON): <html>oops</html>"},
       {"a page in Latin-1", false, "caf\xe9", "text/html", "unreadable reply (not JSON): caf\xef\xbf\xbd"},
       {"no content", false, R"({"type": "message", "role": "assistant"})", "application/json",
        "no 'content' list"},
       {"bad tool input", false, R"({"content": [{"type": "tool_use", "id": "t", "name": "f", "input": 3}]})",
        "application/json", "the input of tool call 'f' is not an object"},
       {"not a stream", true, R"({"content": []})", "application/json", "expected an event stream"},
       {"bad event", true, "event: message_start\ndata: {oops\n\n", "text/event-stream",
        "unreadable stream event"},
       {"bad tool JSON", true,
        "data: "
        "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"tool_use\",\"id\":\"t\","
        "\"name\":\"f\"}}\n\n"
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"input_json_delta\",\"partial_"
        "json\":\"{\\\"a\\\":\"}}\n\n"
        "data: {\"type\":\"message_stop\"}\n\n",
        "text/event-stream", "unreadable input of tool call 'f'"},
       {"bad tool input of a long tool name", false,
        R"({"content": [{"type": "tool_use", "id": "t", "name": ")" + long_name + R"(", "input": 3}]})",
        "application/json", "the input of tool call '" + rt::utf8::excerpt(long_name) + "' is not an object"},
       {"bad streamed tool JSON of a long tool name", true,
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":")" +
            long_name +
            R"("}})"
            "\n\n"
            R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})"
            "\n\n"
            R"(data: {"type":"message_stop"})"
            "\n\n",
        "text/event-stream", "unreadable input of tool call '" + rt::utf8::excerpt(long_name) + "': {\"a\":"},
       {"a stream of a long content type", true, R"({"content": []})", long_type,
        "expected an event stream, got a reply of type '" + rt::utf8::excerpt(long_type) + "'"}});
}

TEST_F(AnthropicInvokerTest, RefusesWhatItCannotSend) {
  EXPECT_THROW(ask(make_invoker(), {Message::user("hi")}, nullptr, rt::Map{{"messages", rt::make_list()}}),
               ModelError);
  EXPECT_THROW(ask({Message::user(rt::List{rt::Map{{"type", "audio"}}})}), ModelError);
  EXPECT_THROW(ask({Message::user(
                   rt::List{rt::Map{{"type", "image_url"}, {"image_url", rt::Map{{"url", "data:,x"}}}}})}),
               ModelError);
  EXPECT_TRUE(server->requests().empty());
  EXPECT_THROW(build_lm_invoker(rt::Value(kModel), rt::make_map({{"api_key", kKey}, {"project", "p"}})),
               rt::ValueError);
  EXPECT_THROW(
      build_lm_invoker(rt::Value(kModel), rt::make_map({{"api_key", kKey}, {"base_url", "ftp://x"}})),
      rt::ValueError);
}

}  // namespace
