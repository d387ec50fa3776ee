// The model choice every example shares: offline to the scripted server under the program's own
// model names, or a chosen (or the program's own) model whose key is checked before anything starts.
#include "examples/common/model_choice.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "examples/common/tests/parsed_model_choice.hpp"
#include "platform/adk/model_registry.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
using ornil::fakes::FakeGoogleServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;
using ornil::testing::ScopedEnv;
using ornil_agents::examples::common::ModelChoice;
using ornil_agents::examples::common::OFFLINE_API_KEY;

// The tests only compare this address; none sends a request to it.
constexpr const char* kUrl = "http://127.0.0.1:8099/v1";

std::unique_ptr<ModelChoice> parsed(std::vector<std::string> args) {
  return ornil_agents::examples::common::testing::parsed_model_choice(std::move(args));
}

// Removes the variables these tests depend on, so that a model or key set on the machine cannot
// decide a result. A test that needs one sets it in a narrower scope.
class ExamplesCommonModelChoice : public ::testing::Test {
 protected:
  ScopedEnv no_demo_model{"DEMO_MODEL", std::nullopt};
  ScopedEnv no_openai_key{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv no_anthropic_key{"ANTHROPIC_API_KEY", std::nullopt};
};

TEST_F(ExamplesCommonModelChoice, OfflineEveryModelGoesToTheScriptedServerUnderTheProgramsNames) {
  auto choice = parsed({"--model-url", kUrl});
  EXPECT_TRUE(choice->offline());
  // The fixture has removed both providers' keys, so passing here shows that offline no key is
  // asked for.
  EXPECT_NO_THROW(choice->require_keys({"openai/gpt-4.1", "anthropic/claude-3-5-sonnet-latest"}));

  auto invoker = choice->invoker("openai/gpt-4.1");
  // The id stays as the program wrote it; only the credentials in the config lead to the scripted
  // server.
  EXPECT_EQ(invoker.id, "openai/gpt-4.1");
  EXPECT_EQ(invoker.config,
            rt::Value::map(
                {{"lm_credentials", rt::Value::map({{"api_key", OFFLINE_API_KEY}, {"base_url", kUrl}})}}));

  auto chat = choice->chat_openai("openai/gpt-4.1");
  // The provider's prefix is dropped for a chat model: "openai/gpt-4.1" becomes "gpt-4.1".
  EXPECT_EQ(chat.model, "gpt-4.1");
  EXPECT_EQ(chat.base_url, kUrl);
  EXPECT_EQ(chat.api_key, OFFLINE_API_KEY);
}

// The order is --model, then DEMO_MODEL, then the model the program asks for.
TEST_F(ExamplesCommonModelChoice, OtherwiseTheChosenModelOrTheProgramsOwnWithItsKeyCheckedFirst) {
  struct Case {
    const char* name;
    std::optional<std::string> demo_model;
    std::vector<std::string> args;
    std::string expected;  // the id the program's "openai/gpt-4.1" runs on
  };
  for (const Case& c : std::vector<Case>{
           {"the program's own", std::nullopt, {}, "openai/gpt-4.1"},
           {"DEMO_MODEL", "anthropic/claude-3-5-sonnet-latest", {}, "anthropic/claude-3-5-sonnet-latest"},
           {"--model wins over DEMO_MODEL",
            "anthropic/claude-3-5-sonnet-latest",
            {"--model", "openai/gpt-4o"},
            "openai/gpt-4o"},
           {"an empty DEMO_MODEL is none", "", {}, "openai/gpt-4.1"},
       }) {
    SCOPED_TRACE(c.name);
    // Set before the command line is parsed and dropped at the end of the pass. The last row sets
    // the variable to an empty text, which is not the same as leaving it unset but must count the
    // same.
    ScopedEnv demo_model("DEMO_MODEL", c.demo_model);
    auto choice = parsed(c.args);
    EXPECT_FALSE(choice->offline());
    EXPECT_EQ(choice->model_id("openai/gpt-4.1"), c.expected);
    auto invoker = choice->invoker("openai/gpt-4.1");
    EXPECT_EQ(invoker.id, c.expected);
    // A null config is what sets this apart from the offline case, where URL and key are written
    // into it.
    EXPECT_TRUE(invoker.config.is_null()) << "the agent takes the key from the provider's variable";
  }

  auto choice = parsed({});
  try {
    choice->require_keys({"openai/gpt-4.1"});
    ADD_FAILURE() << "a missing key must stop the program";
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "no key for model 'openai/gpt-4.1': set OPENAI_API_KEY");
  }
  // The choice was made before this key existed and now accepts it, so the variable is read at the
  // check, not at parsing.
  ScopedEnv key("OPENAI_API_KEY", "sk-real");
  EXPECT_NO_THROW(choice->require_keys({"openai/gpt-4.1"}));
  auto chat = choice->chat_openai("openai/gpt-4.1");
  EXPECT_EQ(chat.model, "gpt-4.1");
  EXPECT_EQ(chat.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(chat.api_key, "sk-real");
}

// The model that will run decides, not the one passed in: asked about "openai/gpt-4.1" under an
// Anthropic --model, the answer is ANTHROPIC_API_KEY.
TEST_F(ExamplesCommonModelChoice, TheKeyVariableOfTheModelARunTakes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> variable;
  };
  for (const Case& c : std::vector<Case>{
           {"the program's own", {}, "OPENAI_API_KEY"},
           {"a chosen model of another provider",
            {"--model", "anthropic/claude-3-5-sonnet-latest"},
            "ANTHROPIC_API_KEY"},
           {"offline: none", {"--model-url", kUrl}, std::nullopt},
           {"an id that names no model: none", {"--model", "no model at all"}, std::nullopt},
       }) {
    EXPECT_EQ(parsed(c.args)->key_variable("openai/gpt-4.1"), c.variable) << c.name;
  }
}

TEST_F(ExamplesCommonModelChoice, AChatModelTakesOnlyOpenAiIdsAndOneModelOptionAtATime) {
  ScopedEnv key("OPENAI_COMPATIBLE_API_KEY", "local-key");
  // The id holds the model's name before the "@" and its base URL after it, and the key comes from
  // a variable of its own.
  auto compatible = parsed({"--model", "openai-compatible/llama@http://127.0.0.1:11434/v1"});
  auto chat = compatible->chat_openai("openai/gpt-4.1");
  EXPECT_EQ(chat.model, "llama");
  EXPECT_EQ(chat.base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(chat.api_key, "local-key");

  // With this key set, the refusal below cannot come from a missing key, only from the provider.
  ScopedEnv anthropic("ANTHROPIC_API_KEY", "anthropic-key");
  auto other = parsed({"--model", "anthropic/claude-3-5-sonnet-latest"});
  EXPECT_THROW(other->chat_openai("openai/gpt-4.1"), rt::ValueError);

  // The pair is refused while parsing, so no choice comes out of it.
  EXPECT_THROW(parsed({"--model-url", kUrl, "--model", "openai/gpt-4o"}), CLI::ParseError);
}

// The agent kit's model: offline the program's model in the Google format at the model URL,
// otherwise the chosen one, a Google model's key checked in the kit's variable.
class ExamplesCommonKitModel : public ExamplesCommonModelChoice {
 protected:
  // The registry's credentials and lookup are static and would outlast the test; clearing them
  // keeps one test's server or key from reaching the next.
  void TearDown() override {
    ornil::adk::ModelRegistry::set_credentials(rt::Value());
    ornil::adk::ModelRegistry::set_credential_lookup({});
  }
  // Adds the kit's variable to the three the base fixture removes.
  ScopedEnv no_google_key{"GOOGLE_API_KEY", std::nullopt};
};

TEST_F(ExamplesCommonKitModel, OfflineTheKitsModelsAnswerFromTheGoogleFormatServer) {
  ServerThread<FakeGoogleServer> fake;
  // The reply must be queued before the call below, which is the one request the server gets.
  fake->push(ScriptedReply::text("Hello from the kit's model."));
  auto choice = parsed({"--model-url", fake->base_url()});
  EXPECT_NO_THROW(choice->require_kit_keys({"gemini-2.0-flash"}));
  EXPECT_EQ(choice->kit_model("gemini-2.0-flash"), "gemini-2.0-flash");

  // resolve gets the bare name, without URL or key, so the request reaches the fake server only
  // through what the choice has set in the registry.
  auto invoker = ornil::adk::ModelRegistry::resolve("gemini-2.0-flash");
  const ornil_inference::LMOutput out = rt::run(invoker->invoke({ornil_inference::Message::user("Hi")}));
  EXPECT_EQ(out.response, "Hello from the kit's model.");
  ASSERT_EQ(fake->requests().size(), 1u);
  // In the Google format the model's name is part of the path, and the key travels in a header of
  // its own.
  EXPECT_EQ(fake->requests()[0].path, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(fake->requests()[0].headers.get("x-goog-api-key"), OFFLINE_API_KEY);
}

// The message names a bare kit model with its provider, "google/gemini-2.0-flash", while kit_model
// gives it back bare. A model chosen with --model comes back as the full id.
TEST_F(ExamplesCommonKitModel, OtherwiseTheKeyOfTheKitModelsProviderIsCheckedFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string model;  // what the program's "gemini-2.0-flash" runs on
    std::string missing;
    const char* variable;
  };
  for (const Case& c : std::vector<Case>{
           {"the program's own",
            {},
            "gemini-2.0-flash",
            "no key for model 'google/gemini-2.0-flash': set GOOGLE_API_KEY",
            "GOOGLE_API_KEY"},
           {"another Google model",
            {"--model", "google/gemini-2.5-pro"},
            "google/gemini-2.5-pro",
            "no key for model 'google/gemini-2.5-pro': set GOOGLE_API_KEY",
            "GOOGLE_API_KEY"},
           {"an OpenAI model",
            {"--model", "openai/gpt-4o"},
            "openai/gpt-4o",
            "no key for model 'openai/gpt-4o': set OPENAI_API_KEY",
            "OPENAI_API_KEY"},
       }) {
    SCOPED_TRACE(c.name);
    auto choice = parsed(c.args);
    try {
      choice->require_kit_keys({"gemini-2.0-flash"});
      ADD_FAILURE() << "a missing key must stop the program";
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.missing);
    }
    // Set after the failing check and dropped with the pass, so the next row starts without a key
    // again.
    ScopedEnv key(c.variable, "real-key");
    EXPECT_NO_THROW(choice->require_kit_keys({"gemini-2.0-flash"}));
    EXPECT_EQ(choice->kit_model("gemini-2.0-flash"), c.model);
  }
}

}  // namespace
