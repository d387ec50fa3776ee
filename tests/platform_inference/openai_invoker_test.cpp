// The OpenAI chat-completions back end against the scripted model server on loopback.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/chat/structured_tool.hpp"
#include "platform/inference/builder.hpp"
#include "platform/inference/chat_openai.hpp"
#include "platform/inference/openai_wire.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/platform_inference/provider_test_support.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using ornil::testing::ScopedEnv;

namespace lc = ornil::lc;

using namespace provider_test;
using ornil::fakes::FakeModelServer;

constexpr const char* kKey = "sk-test-key-4242";

std::string sse(const rt::Value& chunk) { return "data: " + rt::dump_json(chunk) + "\n\n"; }

rt::Value content_chunk(std::string content, rt::Value finish_reason = nullptr) {
  return rt::make_map(
      {{"id", "chatcmpl-1"},
       {"object", "chat.completion.chunk"},
       {"choices", rt::make_list({rt::make_map({{"index", 0},
                                                {"delta", rt::make_map({{"content", content}})},
                                                {"finish_reason", finish_reason}})})}});
}

class OpenAIInvokerTest : public ::testing::Test {
 protected:
  std::string model() const { return "openai-compatible/fake-model@" + fake->base_url(); }

  LMInvokerPtr invoker(rt::Map config = fast_retry_config(2), rt::Value credentials = rt::Value(kKey)) {
    return build_lm_invoker(rt::Value(model()), credentials, config);
  }

  LMOutput invoke(const LMInvokerPtr& invoker, std::vector<Message> messages,
                  ornil_core::EventEmitterPtr emitter = nullptr, rt::Map hyperparameters = {}) {
    return rt::run(invoker->invoke(std::move(messages), std::move(emitter), std::move(hyperparameters)));
  }

  // The error text of a call that must fail with ModelError.
  std::string failure(const LMInvokerPtr& invoker, ornil_core::EventEmitterPtr emitter = nullptr,
                      int* status = nullptr) {
    const ModelFailure failed = model_failure([&] { invoke(invoker, {Message::user("q")}, emitter); });
    if (status) *status = failed.status;
    return failed.text;
  }

  rt::Value last_body() const { return fake->requests().back().body; }

  ServerThread<FakeModelServer> fake;
};

TEST_F(OpenAIInvokerTest, PlainAnswerWithUsage) {
  ScriptedReply reply = ScriptedReply::text("Hello world");
  reply.usage = ScriptedUsage{11, 3};
  fake->push(reply);
  LMOutput out = invoke(invoker(), {Message::system("Be brief."), Message::user("Hi")});
  EXPECT_EQ(out.response, "Hello world");
  EXPECT_TRUE(out.tool_calls.empty());
  EXPECT_EQ(out.finish_reason, "stop");
  EXPECT_EQ(out.token_usage, (TokenUsage{11, 3}));

  auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].headers.get("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].headers.get("Content-Type"), "application/json");
  const rt::Value expected = rt::parse_json(
      R"({"model": "fake-model", "messages": [{"role": "system", "content": "Be brief."},
                                               {"role": "user", "content": "Hi"}]})");
  EXPECT_EQ(requests[0].body, expected) << requests[0].raw_body;
  EXPECT_FALSE(requests[0].body.contains("stream"));
}

TEST_F(OpenAIInvokerTest, UsageIsLeftOutWithoutOutputAnalytics) {
  StreamCapture capture;
  rt::Map config = fast_retry_config(0);
  config.set("output_analytics", false);
  for (ornil_core::EventEmitterPtr sink : {ornil_core::EventEmitterPtr(), capture.emitter}) {
    fake->push(ScriptedReply::text("a b"));
    LMOutput out = invoke(invoker(config), {Message::user("q")}, sink);
    EXPECT_EQ(out.response, "a b");
    EXPECT_FALSE(out.token_usage) << "streamed: " << bool(sink);
    EXPECT_FALSE(last_body().contains("stream_options"));
  }
}

TEST_F(OpenAIInvokerTest, ConversationReachesTheWireForm) {
  fake->push(ScriptedReply::text("ok"));
  const rt::Value image = rt::make_map(
      {{"type", "image_url"}, {"image_url", rt::make_map({{"url", "data:image/png;base64,AAAA"}})}});
  std::vector<Message> conversation{
      Message::system("Be brief."),
      Message::user(rt::List{"What is ", rt::Map{{"type", "text"}, {"text", "this?"}}, image}),
      Message::assistant("Let me look.", {ToolCall{"call_1", "lookup", rt::Map{{"q", "cat"}, {"n", 2}}}}),
      Message::user(std::vector<ToolResult>{{"call_1", "a cat"}}),
      Message::assistant(std::vector<ToolCall>{{"call_2", "count", {}}}),
      Message::user(std::vector<ToolResult>{{"call_2", rt::make_map({{"legs", 4}})}}),
  };
  invoke(invoker(), conversation);
  const rt::Value expected = rt::parse_json(R"([
    {"role": "system", "content": "Be brief."},
    {"role": "user", "content": [{"type": "text", "text": "What is "}, {"type": "text", "text": "this?"},
                                 {"type": "image_url", "image_url": {"url": "data:image/png;base64,AAAA"}}]},
    {"role": "assistant", "content": "Let me look.",
     "tool_calls": [{"id": "call_1", "type": "function", "function": {"name": "lookup", "arguments": "{\"q\":\"cat\",\"n\":2}"}}]},
    {"role": "tool", "tool_call_id": "call_1", "content": "a cat"},
    {"role": "assistant", "content": null,
     "tool_calls": [{"id": "call_2", "type": "function", "function": {"name": "count", "arguments": "{}"}}]},
    {"role": "tool", "tool_call_id": "call_2", "content": "{\"legs\": 4}"}
  ])");
  EXPECT_EQ(last_body().get("messages"), expected) << fake->requests().back().raw_body;

  // A part OpenAI cannot take fails before anything is sent.
  const std::size_t sent = fake->requests().size();
  EXPECT_THROW(invoke(invoker(), {Message::user(rt::List{rt::Map{{"type", "audio"}}})}), ModelError);
  EXPECT_EQ(fake->requests().size(), sent);
}

TEST_F(OpenAIInvokerTest, ToolsAndHyperparametersReachTheBody) {
  auto search = lc::StructuredTool::from_function(
      "search", "Searches the web",
      lc::ToolSchema::Builder("SearchInput").field("query", lc::arg_string("What"), true).build(),
      [](const rt::Map&) { return rt::Value("found"); });
  rt::Map config = fast_retry_config(0);
  config.set("default_hyperparameters", rt::Map{{"temperature", 0.2}, {"max_tokens", 50}});
  config.set("tools", rt::List{rt::Value(search)});
  fake->push(ScriptedReply::text("ok"));
  invoke(invoker(config), {Message::user("q")}, nullptr, rt::Map{{"temperature", 0.7}, {"top_p", 0.9}});
  const rt::Value body = last_body();
  EXPECT_EQ(body.get("temperature"), rt::Value(0.7));
  EXPECT_EQ(body.get("top_p"), rt::Value(0.9));
  EXPECT_EQ(body.get("max_tokens"), rt::Value(50));
  ASSERT_EQ(body.get("tools").as_list().size(), 1u);
  const rt::Value tool = body.get("tools").as_list()[0];
  EXPECT_EQ(tool.get("type"), rt::Value("function"));
  EXPECT_EQ(tool.get("function").get("name"), rt::Value("search"));
  EXPECT_EQ(tool.get("function").get("description"), rt::Value("Searches the web"));
  EXPECT_EQ(tool.get("function").get("parameters"), rt::Value(search->args_schema.json_schema()));

  // The invoker's own entries cannot be replaced.
  const std::size_t sent = fake->requests().size();
  for (const char* reserved : {"messages", "stream", "model", "tools"})
    EXPECT_THROW(invoke(invoker(config), {Message::user("q")}, nullptr, rt::Map{{reserved, 1}}), ModelError)
        << reserved;
  // Nor does a number strict JSON cannot write go out as a token the model's server cannot read.
  for (double unwritable :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(invoke(invoker(config), {Message::user("q")}, nullptr, rt::Map{{"temperature", unwritable}}),
                 ModelError);
  EXPECT_EQ(fake->requests().size(), sent);
}

TEST_F(OpenAIInvokerTest, ToolCallsStreamedAndNot) {
  ScriptedReply two =
      ScriptedReply::tool_call("call_a", "get_weather", R"({"city":"Zürich","unit":"celsius"})");
  two.tool_calls.push_back({"call_b", "get_time", R"({"zone":"Europe/Zurich"})"});
  two.content = "Checking.";
  StreamCapture capture;
  for (ornil_core::EventEmitterPtr sink : {ornil_core::EventEmitterPtr(), capture.emitter}) {
    fake->push(two);
    LMOutput out = invoke(invoker(), {Message::user("weather?")}, sink);
    const char* how = sink ? "streamed" : "plain";
    EXPECT_EQ(out.response, "Checking.") << how;
    EXPECT_EQ(out.finish_reason, "tool_calls") << how;
    ASSERT_EQ(out.tool_calls.size(), 2u) << how;
    EXPECT_EQ(out.tool_calls[0],
              (ToolCall{"call_a", "get_weather", rt::Map{{"city", "Zürich"}, {"unit", "celsius"}}}))
        << how;
    EXPECT_EQ(out.tool_calls[1], (ToolCall{"call_b", "get_time", rt::Map{{"zone", "Europe/Zurich"}}})) << how;
    EXPECT_TRUE(out.token_usage) << how;
  }
}

TEST_F(OpenAIInvokerTest, StreamedTextArrivesInTheEmitterInOrder) {
  ScriptedReply reply = ScriptedReply::text("The sky is blue");
  reply.usage = ScriptedUsage{7, 4};
  fake->push(reply);
  StreamCapture capture;
  LMOutput out = invoke(invoker(), {Message::user("Sky?")}, capture.emitter);
  EXPECT_EQ(out.response, "The sky is blue");
  EXPECT_EQ(out.token_usage, (TokenUsage{7, 4}));
  EXPECT_EQ(out.finish_reason, "stop");
  EXPECT_EQ(capture.chunks(), (std::vector<std::string>{"The ", "sky ", "is ", "blue"}));
  const rt::Value body = last_body();
  EXPECT_EQ(body.get("stream"), rt::Value(true));
  EXPECT_EQ(body.get("stream_options"), rt::Value(rt::make_map({{"include_usage", true}})));
  EXPECT_EQ(fake->requests().back().headers.get("Accept"), "text/event-stream");
}

TEST_F(OpenAIInvokerTest, RetriesAndGivesUp) {
  fake->push(ScriptedReply::error(429, "Rate limit reached"));
  fake->push(ScriptedReply::text("finally"));
  EXPECT_EQ(invoke(invoker(), {Message::user("q")}).response, "finally");
  EXPECT_EQ(fake->requests().size(), 2u);

  fake->clear_requests();
  for (int i = 0; i < 3; ++i) fake->push(ScriptedReply::error(500, "The server had an error"));
  int status = 0;
  const std::string text = failure(invoker(fast_retry_config(2)), nullptr, &status);
  EXPECT_EQ(status, 500);
  EXPECT_NE(text.find("Model '" + model() + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("The server had an error"), std::string::npos) << text;
  EXPECT_EQ(fake->requests().size(), 3u);

  // A client error is not retried.
  fake->clear_requests();
  fake->push(ScriptedReply::error(400, "bad request"));
  failure(invoker(), nullptr, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(fake->requests().size(), 1u);
}

TEST_F(OpenAIInvokerTest, DroppedConnections) {
  enum Outcome { kRetried, kFailed, kWhole };
  struct Case {
    const char* name;
    bool streamed;
    std::size_t drop_after;  // events of the stream sent before the cut: role, 4 words, finish, usage
    Outcome outcome;
  };
  for (const Case& c :
       {Case{"plain body cut", false, 0, kRetried}, Case{"stream cut before any text", true, 1, kRetried},
        Case{"stream cut after text", true, 3, kFailed},
        Case{"stream cut after the finish reason", true, 6, kWhole}}) {
    fake->clear_requests();
    ScriptedReply dropped = ScriptedReply::text("one two three four");
    dropped.drop_after = c.drop_after;
    fake->push(dropped);
    if (c.outcome == kRetried) fake->push(ScriptedReply::text("one two three four"));
    StreamCapture capture;
    ornil_core::EventEmitterPtr sink = c.streamed ? capture.emitter : nullptr;
    if (c.outcome == kFailed) {
      const std::string text = failure(invoker(), sink);
      EXPECT_NE(text.find("Model '"), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(capture.chunks(), (std::vector<std::string>{"one ", "two "})) << c.name;
    } else {
      LMOutput out = invoke(invoker(), {Message::user("q")}, sink);
      EXPECT_EQ(out.response, "one two three four") << c.name;
      EXPECT_EQ(out.finish_reason, "stop") << c.name;
      if (c.outcome == kWhole) {
        EXPECT_FALSE(out.token_usage) << c.name << ": the usage chunk never came";
      }
    }
    EXPECT_EQ(fake->requests().size(), c.outcome == kRetried ? 2u : 1u) << c.name;
  }
}

TEST_F(OpenAIInvokerTest, UnreadableRepliesAreClearErrors) {
  const std::string cut_stream = sse(content_chunk("Hi ")) + sse(content_chunk("there"));
  const std::string finished_without_done = sse(content_chunk("Hi", "stop"));
  ScriptedReply latin1_page = ScriptedReply::raw(
      "Requ\xeate refus\xe9"
      "e",
      "text/plain; charset=iso-8859-1");
  latin1_page.status = 400;
  // A tool name of the model's own, of any length, is quoted by an excerpt.
  const std::string long_name(200 * 1024, 'n');
  const std::string long_name_error =
      "arguments for tool '" + rt::utf8::excerpt(long_name) + "' that are not a JSON object";
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool streamed;
    const char* error;  // part of the error text; empty: the call succeeds
  };
  for (const auto& c : std::vector<Case>{
           {"not JSON", ScriptedReply::raw("<html>oops</html>"), false,
            "unreadable reply (not JSON): <html>oops</html>"},
           {"no choices", ScriptedReply::raw(R"({"choices": []})"), false, "has no message"},
           {"error object with 200", ScriptedReply::raw(R"({"error": {"message": "overloaded"}})"), false,
            "the model reported an error: overloaded"},
           {"bad tool arguments", ScriptedReply::tool_call("c1", "search", "{not json"), false,
            "arguments for tool 'search' that are not a JSON object: {not json"},
           {"bad streamed tool arguments", ScriptedReply::tool_call("c1", "search", "[1, 2]"), true,
            "arguments for tool 'search' that are not a JSON object"},
           {"bad tool arguments of a long tool name", ScriptedReply::tool_call("c1", long_name, "{not json"),
            false, long_name_error.c_str()},
           {"bad streamed tool arguments of a long tool name",
            ScriptedReply::tool_call("c1", long_name, "[1]"), true, long_name_error.c_str()},
           {"stream without its end", ScriptedReply::raw(cut_stream, "text/event-stream"), true,
            "stream ended before the answer was complete"},
           {"not an event stream", ScriptedReply::raw("<html>busy</html>", "text/html"), true,
            "is not an event stream: <html>busy</html>"},
           {"garbage chunk", ScriptedReply::raw("data: {oops\n\n", "text/event-stream"), true,
            "unreadable reply (not JSON): {oops"},
           // Bytes that are no UTF-8 are quoted as U+FFFD.
           {"a page in Latin-1", ScriptedReply::raw("caf\xe9 ferm\xe9", "text/html"), false,
            "unreadable reply (not JSON): caf\xef\xbf\xbd ferm\xef\xbf\xbd"},
           {"an error page in Latin-1", latin1_page, false,
            ": Requ\xef\xbf\xbdte refus\xef\xbf\xbd"
            "e"},
           {"an event stream of bytes that are no UTF-8",
            ScriptedReply::raw("\xff\xfe\n\n", "text/event-stream"), true,
            "is not an event stream: \xef\xbf\xbd\xef\xbf\xbd"},
           {"a chunk with bytes that are no UTF-8",
            ScriptedReply::raw("data: {\"choices\": [{\"delta\": {\"content\": \"caf\xe9\"}}]}\n\n",
                               "text/event-stream"),
            true,
            "unreadable reply (not JSON): {\"choices\": [{\"delta\": {\"content\": \"caf\xef\xbf\xbd\"}}]}"},
           {"a number past a double's range",
            ScriptedReply::raw(R"({"choices": [{"message": {"content": "Hi"}}], "x": 1e400})"), false,
            "unreadable reply (not JSON)"},
           {"finish reason without [DONE]", ScriptedReply::raw(finished_without_done, "text/event-stream"),
            true, ""},
       }) {
    fake->clear_requests();
    fake->push(c.reply);
    StreamCapture capture;
    ornil_core::EventEmitterPtr sink = c.streamed ? capture.emitter : nullptr;
    if (!*c.error) {
      EXPECT_EQ(invoke(invoker(), {Message::user("q")}, sink).response, "Hi") << c.name;
      continue;
    }
    const std::string text = failure(invoker(fast_retry_config(0)), sink);
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("Model '" + model() + "'"), std::string::npos) << c.name << ": " << text;
    EXPECT_TRUE(rt::utf8::is_valid(text)) << c.name;
  }
}

TEST_F(OpenAIInvokerTest, TheKeyNeverAppearsInErrors) {
  fake->push(ScriptedReply::error(401, std::string("Incorrect API key provided: ") + kKey));
  std::string text = failure(invoker());
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_NE(text.find("Incorrect API key provided: ***"), std::string::npos) << text;

  // A server that is gone: the connection error names the URL, never the key.
  auto gone = build_lm_invoker(rt::Value("openai-compatible/m@http://127.0.0.1:1/v1"), rt::Value(kKey),
                               fast_retry_config(0));
  text = failure(gone);
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_NE(text.find("Model 'openai-compatible/m@http://127.0.0.1:1/v1'"), std::string::npos) << text;
}

TEST_F(OpenAIInvokerTest, InterleavedToolCallDeltasMakeTwoWholeCalls) {
  // Two calls streamed in turns: index 0, 1, 0, 1 (servers that run tools in parallel do this).
  auto piece = [](int index, rt::Value function, rt::Value id = {}) {
    rt::Value call =
        rt::make_map({{"index", index}, {"type", "function"}, {"function", std::move(function)}});
    if (!id.is_null()) call.as_map().set("id", std::move(id));
    rt::Value delta = rt::make_map({{"tool_calls", rt::make_list({std::move(call)})}});
    return sse(rt::make_map({{"id", "chatcmpl-1"},
                             {"object", "chat.completion.chunk"},
                             {"choices", rt::make_list({rt::make_map({{"index", 0}, {"delta", delta}})})}}));
  };
  const std::string stream =
      piece(0, rt::make_map({{"name", "search"}, {"arguments", ""}}), rt::Value("call_a")) +
      piece(1, rt::make_map({{"name", "lookup"}, {"arguments", ""}}), rt::Value("call_b")) +
      piece(0, rt::make_map({{"arguments", "{\"q\":"}})) +
      piece(1, rt::make_map({{"arguments", "{\"id\":"}})) +
      piece(0, rt::make_map({{"arguments", "\"cats\"}"}})) + piece(1, rt::make_map({{"arguments", "7}"}})) +
      sse(content_chunk("", "tool_calls")) + "data: [DONE]\n\n";

  fake->push(ScriptedReply::raw(stream, "text/event-stream"));
  StreamCapture capture;
  const LMOutput out = invoke(invoker(), {Message::user("q")}, capture.emitter);
  ASSERT_EQ(out.tool_calls.size(), 2u);
  EXPECT_EQ(out.tool_calls[0], (ToolCall{"call_a", "search", rt::Map{{"q", "cats"}}}));
  EXPECT_EQ(out.tool_calls[1], (ToolCall{"call_b", "lookup", rt::Map{{"id", 7}}}));

  fake->push(ScriptedReply::raw(stream, "text/event-stream"));
  ChatOpenAI chat(ChatOpenAISettings{.model = "fake-model", .base_url = fake->base_url(), .api_key = kKey});
  const lc::AIMessage message = rt::run(chat.ainvoke({std::make_shared<lc::HumanMessage>("q")}));
  ASSERT_EQ(message.tool_calls.size(), 2u);
  EXPECT_EQ(message.tool_calls[0].id, "call_a");
  EXPECT_EQ(message.tool_calls[0].args, (rt::Map{{"q", "cats"}}));
  EXPECT_EQ(message.tool_calls[1].name, "lookup");
  EXPECT_EQ(message.tool_calls[1].args, (rt::Map{{"id", 7}}));
}

TEST_F(OpenAIInvokerTest, FailuresNameTheUrlTriedAndEachRetryIsLogged) {
  // An error reply names the URL it came from, without the user info of the base URL.
  const std::string root = fake->base_url().substr(std::string("http://").size());
  auto with_user_info = build_lm_invoker(
      rt::Value(model()), rt::make_map({{"api_key", kKey}, {"base_url", "http://someone:hunter2@" + root}}),
      fast_retry_config(0));
  fake->push(ScriptedReply::error(404, "no such model"));
  const std::string text = failure(with_user_info);
  EXPECT_TRUE(contains(text, "HTTP 404 from " + fake->base_url() + "/chat/completions: ")) << text;
  EXPECT_FALSE(contains(text, "hunter2")) << text;

  // A model that refuses connections: every retry says so at info level, with its attempt and wait.
  // The model's own base URL carries user info, which neither the lines nor the error show.
  ornil::testing::LogCapture logs(rt::logging::get_logger("ornil_inference"), rt::logging::INFO);
  auto gone = build_lm_invoker(rt::Value("openai-compatible/m@http://someone:hunter2@127.0.0.1:1/v1"),
                               rt::Value(kKey), fast_retry_config(2));
  const std::string refused = failure(gone);
  EXPECT_TRUE(contains(refused, "Model 'openai-compatible/m@http://127.0.0.1:1/v1': ")) << refused;
  EXPECT_FALSE(contains(refused, "hunter2")) << refused;
  const std::vector<std::string> retries = logs.messages(rt::logging::INFO);
  ASSERT_EQ(retries.size(), 2u);
  for (const auto& [line, expected] : {std::pair{retries[0], "); retry 1 of 2 in 0.001 s"},
                                       std::pair{retries[1], "); retry 2 of 2 in 0.002 s"}}) {
    EXPECT_TRUE(contains(line, "Model 'openai-compatible/m@http://127.0.0.1:1/v1' call failed (")) << line;
    EXPECT_TRUE(contains(line, "127.0.0.1:1")) << line;
    EXPECT_TRUE(contains(line, expected)) << line;
    EXPECT_FALSE(contains(line, "hunter2")) << line;
  }
}

TEST_F(OpenAIInvokerTest, AzureDeploymentUrlAndKeyHeader) {
  const std::string root = fake->base_url().substr(0, fake->base_url().size() - 3);  // without "/v1"
  struct Case {
    rt::Value credentials;
    const char* query;
  };
  for (const Case& c :
       {Case{rt::make_map({{"api_key", kKey}, {"api_version", "2024-06-01"}}), "api-version=2024-06-01"},
        Case{rt::Value(kKey), "api-version=2024-10-21"}}) {
    fake->clear_requests();
    fake->push(ScriptedReply::text("from azure"));
    auto azure = build_lm_invoker(rt::Value("azure-openai/my-deployment@" + root + "/"), c.credentials,
                                  fast_retry_config(0));
    EXPECT_EQ(invoke(azure, {Message::user("q")}).response, "from azure");
    const auto request = fake->requests().at(0);
    EXPECT_EQ(request.path, "/openai/deployments/my-deployment/chat/completions");
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(request.headers.get("api-key"), kKey);
    EXPECT_FALSE(request.headers.contains("Authorization"));
    EXPECT_FALSE(request.body.contains("model")) << "the deployment names the model";
  }
}

TEST_F(OpenAIInvokerTest, AHostedProviderReachesTheBaseUrlNamedWithItsKey) {
  // The model id keeps OpenAI's own URL; the credentials send the key and the call to a gateway.
  fake->push(ScriptedReply::text("via the gateway"));
  auto gateway = build_lm_invoker(rt::Value("openai/gpt-4o-mini"),
                                  rt::make_map({{"api_key", kKey}, {"base_url", fake->base_url() + "/"}}),
                                  fast_retry_config(0));
  EXPECT_EQ(gateway->model_id().to_string(), "openai/gpt-4o-mini");
  EXPECT_EQ(invoke(gateway, {Message::user("q")}).response, "via the gateway");
  const auto request = fake->requests().at(0);
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.headers.get("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request.body.get("model"), rt::Value("gpt-4o-mini"));
}

TEST_F(OpenAIInvokerTest, AHostedProvidersKeyComesFromItsOwnVariableWhenNoneIsGiven) {
  for (const auto& [model, variable] : {std::pair{"deepseek/deepseek-chat", "DEEPSEEK_API_KEY"},
                                        {"groq/llama-3.1-8b-instant", "GROQ_DEEPSEEK_API_KEY"},
                                        {"deepinfra/meta-llama/Llama-3-8B", "DEEPINFRA_API_KEY"},
                                        {"together/meta-llama/Llama-3-8B", "TOGETHER_API_KEY"}}) {
    SCOPED_TRACE(model);
    ScopedEnv key(variable, std::string("key-of-") + variable);
    fake->push(ScriptedReply::text("ok"));
    invoke(build_lm_invoker(rt::Value(model), rt::make_map({{"base_url", fake->base_url()}}),
                            fast_retry_config(0)),
           {Message::user("q")});
    EXPECT_EQ(fake->requests().back().headers.get("Authorization"), std::string("Bearer key-of-") + variable);
  }
}

TEST(OpenAIEndpoint, HostedProvidersAndLocalServers) {
  struct Case {
    const char* model;
    const char* key;
    const char* url;
  };
  for (const Case& c : {
           Case{"openai/gpt-4o-mini", "k", "https://api.openai.com/v1/chat/completions"},
           Case{"deepseek/deepseek-chat", "k", "https://api.deepseek.com/chat/completions"},
           Case{"groq/llama-3.1-8b-instant", "k", "https://api.groq.com/openai/v1/chat/completions"},
           Case{"deepinfra/meta-llama/Llama-3-8B", "k",
                "https://api.deepinfra.com/v1/openai/chat/completions"},
           Case{"together/meta-llama/Llama-3-8B", "k", "https://api.together.xyz/v1/chat/completions"},
           Case{"openai-compatible/llama3.1:8b@http://127.0.0.1:11434/v1/", "",
                "http://127.0.0.1:11434/v1/chat/completions"},
       }) {
    const ModelId model = ModelId::from_string(c.model);
    const openai_wire::Endpoint endpoint = openai_wire::make_endpoint(model, model.path(), c.key, {});
    EXPECT_EQ(endpoint.url, c.url) << c.model;
    if (*c.key) {
      EXPECT_EQ(endpoint.headers.get("Authorization"), std::string("Bearer ") + c.key) << c.model;
    } else {
      EXPECT_FALSE(endpoint.headers.contains("Authorization")) << c.model << ": a local server needs no key";
    }
  }
  EXPECT_THROW(build_lm_invoker(rt::Value("azure-openai/d@https://x.openai.azure.com"),
                                rt::make_map({{"api_key", "k"}, {"api_version", 3}})),
               rt::ValueError);
}

}  // namespace
