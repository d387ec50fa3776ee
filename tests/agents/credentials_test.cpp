#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ornil_agents/credentials/manager.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using ornil::testing::ScopedEnv;
using ornil_agents::credentials::CredentialsManager;
using ornil_inference::ModelId;
using ornil_inference::ModelProvider;

class CredentialsTest : public ::testing::Test {
 protected:
  // Every key variable starts unset; each case sets the one it needs.
  std::vector<std::unique_ptr<ScopedEnv>> clean = [] {
    std::vector<std::unique_ptr<ScopedEnv>> v;
    for (const char* name :
         {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "AZURE_OPENAI_API_KEY", "OPENAI_COMPATIBLE_API_KEY",
          "DEEPSEEK_API_KEY", "GROQ_DEEPSEEK_API_KEY", "DEEPINFRA_API_KEY", "TOGETHER_API_KEY",
          "GOOGLE_API_KEY", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"})
      v.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    return v;
  }();
  // Set up before capturing: the first construction removes the root's handlers.
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  void expect_no_key_in_logs(const std::string& key) {
    for (const auto& m : capture.messages()) EXPECT_EQ(m.find(key), std::string::npos) << m;
  }
};

TEST_F(CredentialsTest, KeyForAnOpenAiCompatibleEndpointFollowsItsHost) {
  struct Case {
    const char* model;
    const char* variable;  // the one set; the result must be its value
  };
  const Case cases[] = {
      {"openai-compatible/deepseek-chat@https://api.deepseek.com/v1", "DEEPSEEK_API_KEY"},
      {"openai-compatible/deepseek-r1@https://api.groq.com/openai/v1", "GROQ_DEEPSEEK_API_KEY"},
      {"openai-compatible/llama@https://API.DeepInfra.com/v1/openai", "DEEPINFRA_API_KEY"},
      {"openai-compatible/mixtral@https://api.together.xyz/v1", "TOGETHER_API_KEY"},
      // A provider's name anywhere but the host does not choose its key.
      {"openai-compatible/deepseek-chat@http://127.0.0.1:8000/v1", "OPENAI_COMPATIBLE_API_KEY"},
      {"openai-compatible/x@https://deepseek.attacker.example/v1", "OPENAI_COMPATIBLE_API_KEY"},
      {"openai-compatible/x@https://proxy.example/deepseek/groq", "OPENAI_COMPATIBLE_API_KEY"},
      {"openai-compatible/x@https://api.deepseek.com.evil.example/v1", "OPENAI_COMPATIBLE_API_KEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    ScopedEnv key(c.variable, "secret-value-123");
    EXPECT_EQ(CredentialsManager::get_credentials(rt::Value(c.model)), rt::Value("secret-value-123"));
  }
  expect_no_key_in_logs("secret-value-123");
}

TEST_F(CredentialsTest, ProviderKeysFromTheEnvironment) {
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai-test");
  ScopedEnv anthropic("ANTHROPIC_API_KEY", "anthropic-test");
  EXPECT_EQ(CredentialsManager::get_credentials(rt::Value("openai/gpt-4o")), rt::Value("sk-openai-test"));
  EXPECT_EQ(
      capture.messages(logging::INFO),
      std::vector<std::string>{"Using credentials for openai from environment variable 'OPENAI_API_KEY'."});
  EXPECT_EQ(CredentialsManager::get_credentials(ModelId(ModelProvider::ANTHROPIC, "claude")),
            rt::Value("anthropic-test"));
  expect_no_key_in_logs("sk-openai-test");
}

TEST_F(CredentialsTest, ExplicitCredentialsWin) {
  ScopedEnv openai("OPENAI_API_KEY", "from-env");
  EXPECT_EQ(CredentialsManager::get_credentials(rt::Value("not a model"), rt::Value("given")),
            rt::Value("given"));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Using explicitly provided credentials."});
  EXPECT_EQ(CredentialsManager::get_credentials(rt::Value("openai/gpt-4o"), rt::Value("")),
            rt::Value("from-env"))
      << "empty explicit credentials count as none";
  // Bedrock's dictionary form is passed on as it is, the very mapping.
  const rt::Value pair = rt::make_map({{"access_key_id", "AKIA1"}, {"secret_access_key", "s"}});
  EXPECT_EQ(CredentialsManager::get_credentials(
                rt::Value("bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0"), pair)
                .map_ptr(),
            pair.map_ptr());
}

TEST_F(CredentialsTest, NothingFound) {
  struct Case {
    const char* label;
    rt::Value model;
    int level;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"unset variable",
       rt::Value("openai-compatible/m@https://api.together.xyz/v1"),
       logging::WARNING,
       {"Environment variable 'TOGETHER_API_KEY' not found for openai-compatible."}},
      {"unparsable model",
       rt::Value("no-slash"),
       logging::WARNING,
       {"Could not parse provider from model string: no-slash"}},
      {"unparsable model with a password in its URL",
       rt::Value("openai-compatible/@http://alice:secret@host/v1"),
       logging::WARNING,
       {"Could not parse provider from model string: openai-compatible/@http://host/v1"}},
      {"not a model", rt::Value(42), logging::WARNING, {"Unexpected model type: <class 'int'>"}},
      {"provider without a mapping",
       rt::Value("google/gemini-2.0-flash"),
       logging::INFO,
       {"Provider 'google' identified, but no known environment variable mapping in CredentialsManager.",
        "Provider 'google' identified, but no known environment variable mapping in CredentialsManager."}},
      {"bedrock, which takes a key pair",
       rt::Value("bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0"),
       logging::INFO,
       {"Provider 'bedrock' identified, but no known environment variable mapping in CredentialsManager.",
        "Provider 'bedrock' identified, but no known environment variable mapping in CredentialsManager."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    capture.handler().clear();
    EXPECT_TRUE(CredentialsManager::get_credentials(c.model).is_null());
    EXPECT_EQ(capture.messages(c.level), c.messages);
    EXPECT_EQ(capture.messages().size(), c.messages.size());
  }
}

TEST_F(CredentialsTest, EnvironmentIsReadAtEachLookup) {
  EXPECT_TRUE(CredentialsManager::get_credentials(rt::Value("openai/gpt-4o")).is_null());
  ScopedEnv openai("OPENAI_API_KEY", "now-set");
  EXPECT_EQ(CredentialsManager::get_credentials(rt::Value("openai/gpt-4o")), rt::Value("now-set"));
  ScopedEnv empty("OPENAI_API_KEY", "");
  EXPECT_TRUE(CredentialsManager::get_credentials(rt::Value("openai/gpt-4o")).is_null());
}

// The up-front check of a program: the key, or one error naming the variable to set, and nothing
// logged that would stand beside it.
TEST_F(CredentialsTest, RequireCredentialsGivesTheKeyOrNamesTheVariable) {
  struct Case {
    const char* model;
    std::vector<const char*> set;  // the variables given a key
    const char* error;
  };
  const Case cases[] = {
      {"openai/gpt-4.1", {"OPENAI_API_KEY"}, nullptr},
      {"openai-compatible/m@https://api.together.xyz/v1", {"TOGETHER_API_KEY"}, nullptr},
      // The providers whose key the model library reads itself.
      {"google/gemini-2.0-flash", {"GOOGLE_API_KEY"}, nullptr},
      {"deepseek/deepseek-chat", {"DEEPSEEK_API_KEY"}, nullptr},
      {"groq/llama-3.3-70b", {"GROQ_DEEPSEEK_API_KEY"}, nullptr},
      {"bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0",
       {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"},
       nullptr},
      {"openai/gpt-4.1", {}, "no key for model 'openai/gpt-4.1': set OPENAI_API_KEY"},
      {"anthropic/claude-3-5-sonnet-latest",
       {},
       "no key for model 'anthropic/claude-3-5-sonnet-latest': set ANTHROPIC_API_KEY"},
      {"openai-compatible/m@https://api.deepseek.com/v1",
       {},
       "no key for model 'openai-compatible/m@https://api.deepseek.com/v1': set DEEPSEEK_API_KEY"},
      {"google/gemini-2.0-flash", {}, "no key for model 'google/gemini-2.0-flash': set GOOGLE_API_KEY"},
      {"together/meta-llama/Llama-3-8B",
       {},
       "no key for model 'together/meta-llama/Llama-3-8B': set TOGETHER_API_KEY"},
      {"bedrock/m", {"AWS_ACCESS_KEY_ID"}, "no key for model 'bedrock/m': set AWS_SECRET_ACCESS_KEY"},
      {"bedrock/m", {}, "no key for model 'bedrock/m': set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"},
      {"openai-compatible/m@https://alice:secret@api.deepseek.com/v1",
       {},
       "no key for model 'openai-compatible/m@https://api.deepseek.com/v1': set DEEPSEEK_API_KEY"},
      {"no-slash", {}, "Invalid model id 'no-slash'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    capture.handler().clear();
    std::vector<std::unique_ptr<ScopedEnv>> keys;
    for (const char* variable : c.set)
      keys.push_back(std::make_unique<ScopedEnv>(variable, "secret-value-123"));
    if (!c.error) {
      EXPECT_EQ(CredentialsManager::require_credentials(c.model), "secret-value-123");
      continue;
    }
    try {
      CredentialsManager::require_credentials(c.model);
      ADD_FAILURE() << "no error";
    } catch (const rt::ValueError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.error)), c.error);
    }
    EXPECT_TRUE(capture.messages(logging::WARNING).empty());
  }
  // An empty variable is no key.
  ScopedEnv empty("OPENAI_API_KEY", "");
  EXPECT_THROW(CredentialsManager::require_credentials("openai/gpt-4.1"), rt::ValueError);
  expect_no_key_in_logs("secret-value-123");
}

}  // namespace

namespace {

// The lookup writes through the core library's logger manager, which configures nothing: with the
// set-up forgotten, a lookup that logs must leave the root's handlers as they are (the agents'
// manager would set up now and remove the capture below).
TEST(CredentialsLogging, ALookupSetsNoLoggingUp) {
  ornil_agents::utils::detail::reset_logger_manager_for_tests();
  ScopedEnv unset("OPENAI_API_KEY", std::nullopt);
  ornil::testing::LogCapture capture;
  auto before = logging::root_logger().handlers();
  EXPECT_TRUE(CredentialsManager::get_credentials(rt::Value("openai/gpt-4o")).is_null());
  EXPECT_EQ(logging::root_logger().handlers(), before);
  EXPECT_EQ(capture.messages(logging::WARNING),
            std::vector<std::string>{"Environment variable 'OPENAI_API_KEY' not found for openai."});
  ornil_agents::utils::LoggerManager();  // leave a configured root for the other tests
}

}  // namespace
