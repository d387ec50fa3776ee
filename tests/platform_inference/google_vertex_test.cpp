// The Google back end on Vertex AI: a service-account file, its access token from the fake token
// endpoint (which checks the signed assertion with the test key's public half), and the Google
// format fake on Vertex AI's path, where a bearer token it issued is required. Also the key
// fallback of the key-based API.
#include <gtest/gtest.h>

#include "platform/inference/builder.hpp"
#include "platform/inference/google_service_account.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/task.hpp"
#include "runtime/time/clock.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/fake_google_token_server.hpp"
#include "tests/platform_inference/provider_test_support.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace provider_test;
using ornil::fakes::FakeGoogleServer;
using ornil::fakes::FakeGoogleTokenServer;
using ornil::fakes::RsaKeyPair;
using ornil::testing::ScopedEnv;
using ornil::testing::TempDir;

constexpr const char* kEmail = "agent@demo-project.iam.gserviceaccount.com";
constexpr const char* kVertexModel = "google/gemini-2.5-pro";

const RsaKeyPair& test_key() {
  static const RsaKeyPair key = ornil::fakes::generate_rsa_key_pair();
  return key;
}

class GoogleVertexTest : public ::testing::Test {
 protected:
  GoogleVertexTest() {
    tokens->accept_account(kEmail, test_key().public_pem);
    google->require_bearer([this](const std::string& token) { return tokens->issued(token); });
  }

  rt::Map account(rt::Map overrides = {}) const {
    rt::Map file{{"type", "service_account"}, {"project_id", "demo-project"},
                 {"private_key_id", "k1"},    {"private_key", test_key().private_pem},
                 {"client_email", kEmail},    {"token_uri", tokens->token_uri()}};
    for (const auto& [key, value] : overrides) file.set(key, value);
    return file;
  }
  std::string account_file(rt::Map overrides = {}) const {
    return dir.write("sa.json", rt::dump_json(rt::Value(account(std::move(overrides))))).string();
  }
  LMInvokerPtr make_invoker(rt::Map extra = {}) const {
    rt::Map given{{"credentials_file", account_file()}, {"base_url", google->base_url()}};
    for (const auto& [key, value] : extra) given.set(key, value);
    return build_lm_invoker(rt::Value(kVertexModel), rt::Value(given), fast_retry_config());
  }
  static LMOutput ask(const LMInvokerPtr& invoker, std::string question = "hi") {
    return rt::run(invoker->invoke({Message::user(std::move(question))}));
  }
  std::size_t token_requests() const { return tokens->requests().size(); }

  TempDir dir;
  ServerThread<FakeGoogleTokenServer> tokens;
  ServerThread<FakeGoogleServer> google;
};

TEST_F(GoogleVertexTest, AnAccessTokenOfTheAccountReachesVertexAisPathAsTheBearer) {
  google->push(ScriptedReply::text("Hello from Vertex."));
  LMOutput out = ask(make_invoker());
  EXPECT_EQ(out.response, "Hello from Vertex.");

  ASSERT_EQ(google->requests().size(), 1u);
  const auto request = google->requests()[0];
  EXPECT_EQ(request.target,
            "/v1/projects/demo-project/locations/us-central1/publishers/google/models/"
            "gemini-2.5-pro:generateContent");
  const std::string bearer = request.headers.get("Authorization").value_or("");
  ASSERT_TRUE(bearer.starts_with("Bearer "));
  EXPECT_TRUE(tokens->issued(bearer.substr(7)));
  EXPECT_FALSE(request.headers.get("x-goog-api-key"));
  EXPECT_EQ(request.body.get("contents"), rt::parse_json(R"([{"role": "user", "parts": [{"text": "hi"}]}])"));

  const auto grant = tokens->requests()[0];
  EXPECT_EQ(grant.headers.get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(grant.raw_body.starts_with(
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=ey"));
}

TEST_F(GoogleVertexTest, TheLocationIsTheCredentialsOnesElseGoogleCloudLocationElseUsCentral1) {
  struct Case {
    const char* label;
    std::optional<std::string> given;
    std::optional<std::string> env;
    const char* expected;
  };
  const Case cases[] = {{"given", "europe-west4", "asia-east1", "europe-west4"},
                        {"from GOOGLE_CLOUD_LOCATION", std::nullopt, "asia-east1", "asia-east1"},
                        {"default", std::nullopt, std::nullopt, "us-central1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv location("GOOGLE_CLOUD_LOCATION", c.env);
    google->push(ScriptedReply::text("ok"));
    rt::Map extra;
    if (c.given) extra.set("location", *c.given);
    ask(make_invoker(extra));
    EXPECT_TRUE(contains(google->requests().back().target, std::string("/locations/") + c.expected + "/"))
        << google->requests().back().target;
  }
}

TEST_F(GoogleVertexTest, ATokenIsKeptUntilShortlyBeforeItExpiresThenRenewed) {
  tokens->set_expires_in(3600);
  rt::clock::TestClock clock(rt::clock::now());
  LMInvokerPtr invoker = make_invoker();
  for (int i = 0; i < 3; ++i) {
    google->push(ScriptedReply::text("ok"));
    ask(invoker);
  }
  EXPECT_EQ(token_requests(), 1u);
  clock.advance(std::chrono::seconds(3500));
  google->push(ScriptedReply::text("ok"));
  ask(invoker);
  EXPECT_EQ(token_requests(), 1u);          // still more than a minute to live
  clock.advance(std::chrono::seconds(45));  // within the last minute of its life
  google->push(ScriptedReply::text("ok"));
  ask(invoker);
  EXPECT_EQ(token_requests(), 2u);
  const auto requests = google->requests();
  EXPECT_NE(requests.front().headers.get("Authorization"), requests.back().headers.get("Authorization"));
}

rt::Awaitable<std::vector<LMOutput>> ask_together(LMInvokerPtr invoker, int callers) {
  std::vector<rt::Task<LMOutput>> calls;
  for (int i = 0; i < callers; ++i) {
    std::vector<Message> messages{Message::user("caller")};
    calls.push_back(rt::spawn(invoker->invoke(std::move(messages))));
  }
  std::vector<LMOutput> outs;
  for (auto& call : calls) outs.push_back(co_await call.wait());
  co_return outs;
}

TEST_F(GoogleVertexTest, ConcurrentCallersShareOneTokenRequest) {
  ornil::fakes::Script script;
  ornil::fakes::ScriptRule every_question;
  every_question.reply = ScriptedReply::text("ok");
  script.rules.push_back(every_question);
  google->set_script(script);
  std::vector<LMOutput> outs = rt::run(ask_together(make_invoker(), 6));
  EXPECT_EQ(outs.size(), 6u);
  for (const LMOutput& out : outs) EXPECT_EQ(out.response, "ok");
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(google->requests().size(), 6u);
}

TEST_F(GoogleVertexTest, ARefusingTokenEndpointReachesTheErrorWithoutTheAssertion) {
  // The endpoint quotes the assertion it was sent, as some do: the error must not.
  tokens->refuse_next(400, "invalid_grant", "Invalid JWT Signature: {assertion}");
  const std::string text = model_error_text([&] { ask(make_invoker()); });
  EXPECT_TRUE(contains(text, std::string("Model '") + kVertexModel + "'")) << text;
  EXPECT_TRUE(contains(text, "HTTP 400 from " + tokens->token_uri())) << text;
  EXPECT_TRUE(contains(text, "invalid_grant")) << text;
  const std::string body = tokens->requests().at(0).raw_body;
  const std::string assertion = body.substr(body.find("assertion=") + 10);
  EXPECT_FALSE(contains(text, assertion.substr(assertion.rfind('.') + 1))) << text;
  EXPECT_FALSE(contains(text, "PRIVATE KEY")) << text;
  EXPECT_TRUE(google->requests().empty());
}

TEST_F(GoogleVertexTest, AnAssertionTheEndpointCannotVerifyIsRefused) {
  // Another account's key: its signature fails against the public half the endpoint knows.
  const RsaKeyPair other = ornil::fakes::generate_rsa_key_pair();
  const std::string file = account_file(rt::Map{{"private_key", other.private_pem}});
  rt::Map given{{"credentials_file", file}, {"base_url", google->base_url()}};
  ModelFailure failure = model_failure(
      [&] { ask(build_lm_invoker(rt::Value(kVertexModel), rt::Value(given), fast_retry_config())); });
  EXPECT_EQ(failure.status, 400);
  EXPECT_TRUE(contains(failure.text, "Invalid JWT Signature.")) << failure.text;
}

TEST_F(GoogleVertexTest, VertexAiRefusesABearerTokenItDidNotIssue) {
  google->require_bearer([](const std::string&) { return false; });
  ModelFailure failure = model_failure([&] { ask(make_invoker()); });
  EXPECT_EQ(failure.status, 401);
  EXPECT_TRUE(contains(failure.text, "UNAUTHENTICATED")) << failure.text;
  EXPECT_FALSE(contains(failure.text, "ya29.")) << failure.text;
}

TEST_F(GoogleVertexTest, ABadServiceAccountFileIsAValueErrorNamingTheFieldNotItsValue) {
  struct Case {
    const char* label;
    std::string content;
    const char* expected;
  };
  auto file_of = [&](rt::Map file) { return rt::dump_json(rt::Value(std::move(file))); };
  rt::Map without_key = account();
  without_key.pop("private_key");
  rt::Map without_email = account();
  without_email.pop("client_email");
  const std::string secret_marker = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC-not-a-key";
  const Case cases[] = {
      {"not JSON", "{\"private_key\": \"" + secret_marker + "\",", "is not JSON"},
      {"not an object", "[1, 2]", "is not a JSON object"},
      {"no private key", file_of(without_key), "'private_key' is missing"},
      {"no e-mail", file_of(without_email), "'client_email' is missing"},
      {"a key OpenSSL cannot read",
       file_of(account(rt::Map{{"private_key", "-----BEGIN PRIVATE KEY-----\n" + secret_marker +
                                                   "\n-----END PRIVATE KEY-----\n"}})),
       "'private_key' is not an RSA private key"},
      {"a token URI that is no URL", file_of(account(rt::Map{{"token_uri", "file:///etc/passwd"}})),
       "'token_uri'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.write("bad.json", c.content).string();
    try {
      build_lm_invoker(rt::Value(kVertexModel), rt::make_map({{"credentials_file", path}}), {});
      ADD_FAILURE() << "built";
    } catch (const rt::ValueError& error) {
      const std::string text = error.what();
      EXPECT_TRUE(contains(text, "service account file '" + path + "'")) << text;
      EXPECT_TRUE(contains(text, c.expected)) << text;
      EXPECT_FALSE(contains(text, secret_marker)) << text;
      EXPECT_FALSE(contains(text, "PRIVATE KEY")) << text;
    }
  }
  EXPECT_THROW(
      build_lm_invoker(rt::Value(kVertexModel),
                       rt::make_map({{"credentials_file", (dir.path() / "none.json").string()}}), {}),
      rt::ValueError);
}

TEST(GoogleVertexCredentials, BelongToGoogleModelsAndExcludeAKey) {
  EXPECT_THROW(
      build_lm_invoker(rt::Value("openai/gpt-4o"), rt::make_map({{"credentials_file", "sa.json"}}), {}),
      rt::ValueError);
  EXPECT_THROW(build_lm_invoker(rt::Value(kVertexModel), rt::make_map({{"location", "us-east1"}}), {}),
               rt::ValueError);
  EXPECT_THROW(build_lm_invoker(rt::Value(kVertexModel),
                                rt::make_map({{"credentials_file", "sa.json"}, {"api_key", "k"}}), {}),
               rt::ValueError);
}

TEST(GoogleVertexKeyFallback, WithoutAKeyTheBackEndTakesGoogleApiKey) {
  ServerThread<FakeGoogleServer> google;
  ScopedEnv key("GOOGLE_API_KEY", "AIza-from-the-environment");
  struct Case {
    const char* label;
    rt::Map credentials;
    const char* expected;
  };
  const Case cases[] = {
      {"no key", rt::Map{{"base_url", google->base_url()}}, "AIza-from-the-environment"},
      {"a key given", rt::Map{{"base_url", google->base_url()}, {"api_key", "AIza-given"}}, "AIza-given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    google->push(ScriptedReply::text("ok"));
    LMInvokerPtr invoker =
        build_lm_invoker(rt::Value("google/gemini-2.5-flash"), rt::Value(c.credentials), {});
    rt::run(invoker->invoke({Message::user("hi")}));
    EXPECT_EQ(google->requests().back().headers.get("x-goog-api-key"), c.expected);
  }
}

}  // namespace
