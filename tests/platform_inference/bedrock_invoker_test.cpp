// The Bedrock back end against the scripted Converse server, behind the Signature V4 verifying
// front of tests/peers: every request that reaches the fake was signed as @smithy/signature-v4
// signs for service "bedrock".
#include <gtest/gtest.h>

#include "platform/chat/structured_tool.hpp"
#include "platform/inference/builder.hpp"
#include "tests/fakes/fake_bedrock_server.hpp"
#include "tests/platform_inference/provider_test_support.hpp"
#include "tests/support/node_peer.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace lc = ornil::lc;

using namespace provider_test;
using ornil::fakes::FakeBedrockServer;
using ornil::testing::NodePeer;
using ornil::testing::ScopedEnv;

constexpr const char* kBedrockModel = "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0";
constexpr const char* kAccessKey = "AKIAORNILTEST0001";
constexpr const char* kAwsSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYSECRETKEY";

// The verifying front before the fake, for one region and key pair.
class SigningFront {
 public:
  SigningFront(std::uint16_t upstream, std::string region, std::string session_token = {})
      : node_(arguments(upstream, std::move(region), std::move(session_token))) {
    const std::string ready = node_.read_line();
    if (ready.rfind("READY ", 0) != 0)
      throw std::runtime_error("the verifying front did not start: " + ready);
    url_ = "http://127.0.0.1:" + ready.substr(6);
  }
  const std::string& url() const { return url_; }

 private:
  static std::vector<std::string> arguments(std::uint16_t upstream, std::string region, std::string token) {
    std::vector<std::string> args{"tests/support/sigv4_front.mjs",
                                  std::to_string(upstream),
                                  "bedrock",
                                  std::move(region),
                                  kAccessKey,
                                  kAwsSecret};
    if (!token.empty()) args.push_back(std::move(token));
    return args;
  }
  NodePeer node_;
  std::string url_;
};

std::uint16_t port_of(const std::string& base_url) {
  return static_cast<std::uint16_t>(std::stoi(base_url.substr(base_url.rfind(':') + 1)));
}

class BedrockInvokerTest : public ::testing::Test {
 protected:
  rt::Map credentials(std::string secret = kAwsSecret) const {
    return rt::Map{{"access_key_id", kAccessKey},
                   {"secret_access_key", std::move(secret)},
                   {"region", "us-west-2"},
                   {"base_url", front.url()}};
  }
  LMInvokerPtr make_invoker(rt::Map given, rt::Map config = fast_retry_config()) {
    return build_lm_invoker(rt::Value(kBedrockModel), rt::Value(std::move(given)), config);
  }
  LMOutput ask(const LMInvokerPtr& invoker, std::vector<Message> messages,
               ornil_core::EventEmitterPtr emitter = nullptr, rt::Map hyperparameters = {}) {
    return rt::run(invoker->invoke(std::move(messages), std::move(emitter), std::move(hyperparameters)));
  }
  LMOutput ask(std::vector<Message> messages, ornil_core::EventEmitterPtr emitter = nullptr) {
    return ask(make_invoker(credentials()), std::move(messages), std::move(emitter));
  }

  ServerThread<FakeBedrockServer> server;
  SigningFront front{port_of(server->base_url()), "us-west-2"};
};

TEST_F(BedrockInvokerTest, SendsTheConversationInTheConverseFormatSignedForBedrock) {
  ornil::fakes::ScriptedReply reply =
      ScriptedReply::tool_call("tooluse_1", "get_weather", R"({"city": "Paris"})");
  reply.content = "Let me look.";
  reply.usage = ScriptedUsage{31, 9};
  server->push(reply);
  LMInvokerPtr invoker = make_invoker(credentials());
  invoker->set_tools({weather_tool()});
  std::vector<Message> conversation{
      Message::system("Be brief."),
      Message::user(rt::List{"What is this?",
                             rt::Map{{"type", "image_url"},
                                     {"image_url", rt::Map{{"url", "data:image/png;base64,iVBORw0KGgo="}}}}}),
      Message::assistant("Checking.",
                         std::vector<ToolCall>{{"tooluse_0", "get_weather", rt::Map{{"city", "Rome"}}}}),
      Message::user(std::vector<ToolResult>{{"tooluse_0", rt::Value("rain")}}), Message::user("And Paris?")};
  const rt::Map hyperparameters{{"temperature", 0.7},
                                {"maxTokens", 1000},
                                {"top_p", 0.9},
                                {"stopSequences", rt::make_list({"END"})},
                                {"top_k", 40}};
  LMOutput out = ask(invoker, conversation, nullptr, hyperparameters);

  EXPECT_EQ(out.response, "Let me look.");
  ASSERT_EQ(out.tool_calls.size(), 1u);
  EXPECT_EQ(out.tool_calls[0], (ToolCall{"tooluse_1", "get_weather", rt::Map{{"city", "Paris"}}}));
  EXPECT_EQ(out.finish_reason, "tool_use");
  ASSERT_TRUE(out.token_usage);
  EXPECT_EQ(out.token_usage->input_tokens, 31);
  EXPECT_EQ(out.token_usage->output_tokens, 9);

  ASSERT_EQ(server->requests().size(), 1u);
  const auto request = server->requests()[0];
  EXPECT_EQ(request.target, "/model/us.anthropic.claude-sonnet-4-20250514-v1%3A0/converse");
  const std::string auth = request.headers.get("Authorization").value_or("");
  EXPECT_TRUE(auth.starts_with(std::string("AWS4-HMAC-SHA256 Credential=") + kAccessKey + "/")) << auth;
  EXPECT_TRUE(contains(auth, "/us-west-2/bedrock/aws4_request")) << auth;
  EXPECT_FALSE(contains(request.raw_body, kAwsSecret));
  EXPECT_EQ(request.body.get("system"), rt::parse_json(R"([{"text": "Be brief."}])"));
  EXPECT_EQ(request.body.get("messages"), rt::parse_json(R"([
    {"role": "user", "content": [{"text": "What is this?"},
                                 {"image": {"format": "png", "source": {"bytes": "iVBORw0KGgo="}}}]},
    {"role": "assistant", "content": [{"text": "Checking."},
                                      {"toolUse": {"toolUseId": "tooluse_0", "name": "get_weather", "input": {"city": "Rome"}}}]},
    {"role": "user", "content": [{"toolResult": {"toolUseId": "tooluse_0", "content": [{"text": "rain"}], "status": "success"}},
                                 {"text": "And Paris?"}]}])"))
      << request.body.get("messages").repr();
  EXPECT_EQ(
      request.body.get("inferenceConfig"),
      rt::parse_json(R"({"temperature": 0.7, "maxTokens": 1000, "topP": 0.9, "stopSequences": ["END"]})"));
  EXPECT_EQ(request.body.get("additionalModelRequestFields"), rt::parse_json(R"({"top_k": 40})"));
  EXPECT_EQ(request.body.get("toolConfig"), rt::parse_json(R"({"tools": [{"toolSpec": {"name": "get_weather",
      "description": "The weather of a city", "inputSchema": {"json": {"type": "object",
      "properties": {"city": {"type": "string"}}, "required": ["city"]}}}}]})"))
      << request.body.get("toolConfig").repr();
}

TEST_F(BedrockInvokerTest, AMapToolResultGoesAsJsonAndAStreamedCallEmitsTheWholeAnswerOnce) {
  server->push(ScriptedReply::text("It is sunny in Paris."));
  StreamCapture capture;
  LMOutput out =
      ask({Message::user("Weather?"),
           Message::assistant(std::vector<ToolCall>{{"t1", "get_weather", rt::Map{{"city", "Paris"}}}}),
           Message::user(std::vector<ToolResult>{{"t1", rt::make_map({{"sky", "clear"}})}})},
          capture.emitter);
  EXPECT_EQ(out.response, "It is sunny in Paris.");
  EXPECT_EQ(out.finish_reason, "end_turn");
  EXPECT_EQ(capture.chunks(), std::vector<std::string>{"It is sunny in Paris."});
  const rt::Value last_turn = server->requests()[0].body.get("messages").as_list().back();
  EXPECT_EQ(
      last_turn.get("content"),
      rt::parse_json(
          R"([{"toolResult": {"toolUseId": "t1", "content": [{"json": {"sky": "clear"}}], "status": "success"}}])"));
}

TEST_F(BedrockInvokerTest, AWrongSecretIsRefusedByTheVerifierAndReachesTheCallerAsTheModelError) {
  const std::string wrong = "not-the-secret-access-key-0000000000";
  ModelFailure failure = model_failure([&] { ask(make_invoker(credentials(wrong)), {Message::user("hi")}); });
  EXPECT_EQ(failure.status, 403);
  EXPECT_TRUE(contains(failure.text, std::string("Model '") + kBedrockModel + "'")) << failure.text;
  EXPECT_TRUE(contains(failure.text, "signature we calculated does not match")) << failure.text;
  EXPECT_FALSE(contains(failure.text, wrong)) << failure.text;
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(BedrockInvokerTest, TheRegionSignedForIsTheCredentialsOnesElseAwsRegionElseUsEast1) {
  struct Case {
    const char* label;
    std::optional<std::string> given;
    std::optional<std::string> env;
    std::string front_region;
  };
  const Case cases[] = {
      {"given", "eu-central-1", "ap-south-1", "eu-central-1"},
      {"from AWS_REGION", std::nullopt, "ap-south-1", "ap-south-1"},
      {"default", std::nullopt, std::nullopt, "us-east-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv region("AWS_REGION", c.env);
    SigningFront regional(port_of(server->base_url()), c.front_region);
    rt::Map given{
        {"access_key_id", kAccessKey}, {"secret_access_key", kAwsSecret}, {"base_url", regional.url()}};
    if (c.given) given.set("region", *c.given);
    server->push(ScriptedReply::text("ok"));
    EXPECT_EQ(ask(make_invoker(given), {Message::user("hi")}).response, "ok");
  }
}

TEST_F(BedrockInvokerTest, ASessionTokenTravelsSignedInItsHeader) {
  const std::string token = "FwoGZXIvYXdzEXAMPLESESSIONTOKEN";
  SigningFront with_token(port_of(server->base_url()), "us-west-2", token);
  rt::Map given = credentials();
  given.set("base_url", with_token.url());
  given.set("session_token", token);
  server->push(ScriptedReply::text("ok"));
  EXPECT_EQ(ask(make_invoker(given), {Message::user("hi")}).response, "ok");
  EXPECT_EQ(server->requests().back().headers.get("x-amz-security-token"), token);

  given.set("session_token", "another-token");
  ModelFailure failure = model_failure([&] { ask(make_invoker(given), {Message::user("hi")}); });
  EXPECT_EQ(failure.status, 403);
  EXPECT_FALSE(contains(failure.text, "another-token")) << failure.text;
}

TEST_F(BedrockInvokerTest, WithoutAKeyPairGivenTheStandardAwsVariablesSign) {
  ScopedEnv id("AWS_ACCESS_KEY_ID", kAccessKey);
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", kAwsSecret);
  ScopedEnv token("AWS_SESSION_TOKEN", std::nullopt);
  server->push(ScriptedReply::text("ok"));
  EXPECT_EQ(
      ask(make_invoker({{"region", "us-west-2"}, {"base_url", front.url()}}), {Message::user("hi")}).response,
      "ok");
}

TEST_F(BedrockInvokerTest, ThrottlingServerErrorsAndACutBodyAreRetriedAsEveryBackEndRetries) {
  struct Case {
    const char* label;
    ScriptedReply fault;
  };
  const Case cases[] = {
      {"throttled", ScriptedReply::error(429, "Too many requests, please wait before trying again.")},
      {"unavailable", ScriptedReply::error(503, "The service is unavailable.")},
      {"cut mid-body", cut_after("a long answer that the connection drops", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = server->requests().size();
    server->push(c.fault);
    server->push(ScriptedReply::text("Hello!"));
    EXPECT_EQ(ask({Message::user("hi")}).response, "Hello!");
    EXPECT_EQ(server->requests().size() - before, 2u);
  }
}

TEST_F(BedrockInvokerTest, AClientErrorOrAnUnreadableReplyIsOneModelErrorNotRetried) {
  const std::string long_name(200 * 1024, 'n');
  struct Case {
    const char* label;
    ScriptedReply reply;
    int status;
    std::string expected;
  };
  const Case cases[] = {
      {"validation", ScriptedReply::error(400, "The model returned the following errors: bad input"), 400,
       "HTTP 400 from " + front.url() + "/model/us.anthropic.claude-sonnet-4-20250514-v1%3A0/converse"},
      {"not JSON", ScriptedReply::raw("<html>gateway</html>", "text/html"), 0, "unreadable reply (not JSON)"},
      {"no message", ScriptedReply::raw(R"({"stopReason": "end_turn"})"), 0, "no 'output.message.content'"},
      {"a tool input that is no object, of a long tool name (quoted by an excerpt)",
       ScriptedReply::raw(R"({"output": {"message": {"content": [{"toolUse": {"toolUseId": "t", "name": ")" +
                          long_name + R"(", "input": 3}}]}}})"),
       0, "the input of tool call '" + rt::utf8::excerpt(long_name) + "' is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = server->requests().size();
    server->push(c.reply);
    ModelFailure failure = model_failure([&] { ask({Message::user("hi")}); });
    EXPECT_EQ(failure.status, c.status);
    EXPECT_TRUE(contains(failure.text, c.expected)) << failure.text;
    EXPECT_EQ(server->requests().size() - before, 1u);
  }
}

TEST(BedrockCredentials, AreAKeyPairOfBedrockModelsOnlyAndNeverShowInTheError) {
  struct Case {
    const char* label;
    const char* model;
    rt::Value credentials;
    const char* expected;
  };
  const rt::Value none;
  ScopedEnv no_id("AWS_ACCESS_KEY_ID", std::nullopt);  // nor a pair of the environment's
  ScopedEnv no_secret("AWS_SECRET_ACCESS_KEY", std::nullopt);
  const Case cases[] = {
      {"no credentials", kBedrockModel, none, "'access_key_id' is required"},
      {"no access key id", kBedrockModel, rt::make_map({{"secret_access_key", kAwsSecret}}),
       "'access_key_id' is required"},
      {"no secret", kBedrockModel, rt::make_map({{"access_key_id", kAccessKey}}),
       "'secret_access_key' is required"},
      {"an API key", kBedrockModel, rt::Value(kAwsSecret), "not an 'api_key'"},
      {"a host in the region", kBedrockModel,
       rt::make_map(
           {{"access_key_id", kAccessKey}, {"secret_access_key", kAwsSecret}, {"region", "evil.example/x"}}),
       "region"},
      {"a key pair for another provider", "openai/gpt-4o",
       rt::make_map({{"access_key_id", kAccessKey}, {"secret_access_key", kAwsSecret}}),
       "used by bedrock models only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      build_lm_invoker(rt::Value(c.model), c.credentials, {});
      ADD_FAILURE() << "built";
    } catch (const rt::ValueError& error) {
      const std::string text = error.what();
      EXPECT_TRUE(contains(text, c.expected)) << text;
      EXPECT_FALSE(contains(text, kAwsSecret)) << text;
    }
  }
}

}  // namespace
