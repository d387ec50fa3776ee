// Building a base agent: its tools and tool configurations, its configuration, credentials and
// retry settings, the model invoker built from a model name against the scripted model server, and
// the provider its name rules follow.
#include <gtest/gtest.h>

#include <filesystem>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/agent/detail/base_agent_logger.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "platform/chat/chat_model.hpp"
#include "platform/chat/structured_tool.hpp"
#include "platform/inference/builder.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/agent_test_kinds.hpp"
#include "tests/fakes/fake_bedrock_server.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::agent;
using agent_test::named;
using agent_test::ProbeAgent;
using ornil::fakes::FakeModelServer;
using ornil::fakes::ScriptedReply;
using ornil::fakes::ServerThread;
using ornil::testing::LogCapture;
using ornil::testing::ScopedEnv;
using ornil_agents::schema::AgentConfig;
using ornil_agents::schema::BaseAgentConfig;
using ornil_agents::schema::CredentialType;
using ornil_agents::schema::LangflowAgentConfig;

// A chat model known only by its class name.
class NamedChatModel : public lc::BaseChatModel {
 public:
  explicit NamedChatModel(std::string name) : name_(std::move(name)) {}
  std::string type_name() const override { return name_; }

 protected:
  rt::AsyncStream<lc::AIMessageChunk> stream_answer(std::vector<lc::MessagePtr>, std::vector<lc::ToolPtr>,
                                                    lc::RunnableConfig) override {
    co_return;
  }

 private:
  std::string name_;
};

rt::Value a_tool(std::string name) {
  return rt::Value(lc::StructuredTool::from_function(
      std::move(name), "Searches",
      lc::ToolSchema::Builder("In").field("q", lc::arg_string("What"), true).build(),
      [](const rt::Map&) { return rt::Value("found"); }));
}

std::string runtime_error(const std::function<void()>& f, std::exception_ptr* cause = nullptr) {
  try {
    f();
  } catch (const rt::RuntimeError& e) {
    if (cause) *cause = e.cause();
    return e.what();
  }
  return "(nothing raised)";
}

TEST(BaseAgent, ToolsAndToolConfigsAreTheCallersOnlyWhenNotEmpty) {
  ProbeAgent without(named("a"));
  EXPECT_TRUE(without.tools->empty());
  EXPECT_TRUE(without.tool_configs->empty());

  rt::Value empty_tools = rt::Value(std::make_shared<rt::List>());
  rt::Value empty_configs = rt::Value(std::make_shared<rt::Map>());
  BaseAgentOptions options = named("a");
  options.tools = empty_tools;
  options.tool_configs = empty_configs;
  ProbeAgent with_empty(options);
  EXPECT_NE(with_empty.tools, empty_tools.list_ptr());
  EXPECT_NE(with_empty.tool_configs, empty_configs.map_ptr());

  rt::Value tools = rt::Value(std::make_shared<rt::List>(rt::List{a_tool("search")}));
  rt::Value configs = rt::Value(std::make_shared<rt::Map>(rt::Map{{"search", rt::Map{{"k", 1}}}}));
  options.tools = tools;
  options.tool_configs = configs;
  ProbeAgent shared(options);
  shared.tools->push_back(a_tool("more"));
  EXPECT_EQ(tools.as_list().size(), 2u);  // the caller's list itself
  EXPECT_EQ(shared.tool_configs, configs.map_ptr());
}

TEST(BaseAgent, TheModelArgumentBecomesAnInvokerOrStaysTheModel) {
  LogCapture logs(detail::base_agent_logger());
  ProbeAgent none(named("a"));
  EXPECT_EQ(none.lm_invoker, nullptr);
  EXPECT_TRUE(none.model.is_null());
  EXPECT_EQ(none.model_provider(), "unknown");
  EXPECT_EQ(none.name_preprocessor.provider, "unknown");
  EXPECT_EQ(none.config, nullptr);

  auto invoker = ornil_inference::build_lm_invoker(rt::Value("openai-compatible/m@http://127.0.0.1:9/v1"));
  BaseAgentOptions options = named("a");
  options.model = rt::Value(invoker);
  ProbeAgent given(options);
  EXPECT_EQ(given.lm_invoker, invoker);
  EXPECT_TRUE(given.model.is_null());
  EXPECT_EQ(given.model_provider(), "openai-compatible");

  auto chat = std::make_shared<NamedChatModel>("ChatAnthropicVertex");
  options.model = chat;
  ProbeAgent chatting(options);
  EXPECT_EQ(chatting.lm_invoker, nullptr);
  EXPECT_EQ(chatting.model.object_as<NamedChatModel>(), chat);
  EXPECT_EQ(chatting.model_provider(), "google");
  EXPECT_EQ(chatting.name_preprocessor.provider, "google");

  options.model = rt::Value(42);
  ProbeAgent other(options);
  EXPECT_EQ(other.model, rt::Value(42));
  EXPECT_EQ(other.model_provider(), "unknown");

  // Kinds that keep a model name as their model detect its provider from the text; the name rules
  // chosen at construction stay.
  other.model = rt::Value("gemini-2.0-flash");
  EXPECT_EQ(other.model_provider(), "google");
  EXPECT_EQ(other.name_preprocessor.provider, "unknown");

  const auto debug = logs.messages(logging::DEBUG);
  for (const char* line :
       {"Agent 'a': No model provided", "Agent 'a': Using provided LangChain model: ChatAnthropicVertex",
        "Agent 'a': Using provided model of type: <class 'int'>"})
    EXPECT_NE(std::find(debug.begin(), debug.end(), line), debug.end()) << line;
}

TEST(BaseAgent, ProviderDetectionFromClassNamesAndModelNames) {
  for (const auto& [name, provider] : std::vector<std::pair<std::string, std::string>>{
           {"ChatOpenAI", "openai"},
           {"AzureChatOpenAI", "openai"},
           {"ChatGoogleGenerativeAI", "google"},
           {"ChatAnthropicVertex", "google"},  // "vertex" is tried before "anthropic"
           {"ChatAnthropic", "anthropic"},
           {"ChatOllama", "unknown"}})
    EXPECT_EQ(ProbeAgent::_detect_provider_from_class(name), provider) << name;
  for (const auto& [name, provider] :
       std::vector<std::pair<std::string, std::string>>{{"Gemini-pro", "google"},
                                                        {"GOOGLE/x", "google"},
                                                        {"OpenAI/gpt-4o", "OpenAI"},
                                                        {"a/b/c", "a"},
                                                        {"/x", ""},
                                                        {"llama", "llama"}})
    EXPECT_EQ(ProbeAgent::_detect_provider_from_string(name), provider) << name;
}

TEST(BaseAgentConfig, TheCallersRecordIsNeverChanged) {
  const rt::ListPtr a = std::make_shared<rt::List>(rt::List{a_tool("a")});
  const rt::ListPtr b = std::make_shared<rt::List>(rt::List{a_tool("b")});
  BaseAgentConfig shared;
  BaseAgentOptions first = named("first");
  first.config = shared;
  first.tools = rt::Value(a);
  BaseAgentOptions second = named("second");
  second.config = shared;
  second.tools = rt::Value(b);
  ProbeAgent one(first), two(second);
  EXPECT_FALSE(shared.tools.has_value());
  EXPECT_EQ(one.config->tools, *a);
  EXPECT_EQ(two.config->tools, *b);

  // A record with tools of its own keeps them; a derived record stays derived, extras kept.
  LangflowAgentConfig langflow;
  langflow.flow_id = "flow-1";
  langflow.tools = *a;
  langflow.extras().set("region", "eu");
  auto processed = ProbeAgent::_process_config(rt::Value(langflow.clone()), b);
  auto* kept = dynamic_cast<LangflowAgentConfig*>(processed.get());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->flow_id, "flow-1");
  EXPECT_EQ(kept->tools, *a);
  EXPECT_EQ(kept->get("region"), rt::Value("eu"));
}

TEST(BaseAgentConfig, NothingAMappingOrAWrongType) {
  const rt::ListPtr t = std::make_shared<rt::List>(rt::List{a_tool("t")});
  EXPECT_EQ(ProbeAgent::_process_config(rt::Value(), nullptr), nullptr);
  EXPECT_EQ(ProbeAgent::_process_config(rt::Value(), std::make_shared<rt::List>()), nullptr);
  auto made = std::dynamic_pointer_cast<AgentConfig>(ProbeAgent::_process_config(rt::Value(), t));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->tools, *t);

  const rt::Map legacy{{"lm_hyperparameters", rt::Map{{"temperature", 0.2}}}};
  auto moved =
      std::dynamic_pointer_cast<AgentConfig>(ProbeAgent::_process_config(rt::Value(legacy), nullptr));
  EXPECT_EQ(moved->default_hyperparameters, (rt::Map{{"temperature", 0.2}}));
  EXPECT_FALSE(moved->lm_hyperparameters.has_value());
  EXPECT_TRUE(legacy.contains("lm_hyperparameters"));  // the given mapping is not changed
  const rt::Map both{{"lm_hyperparameters", rt::Map{{"a", 1}}},
                     {"default_hyperparameters", rt::Map{{"b", 2}}}};
  auto kept = std::dynamic_pointer_cast<AgentConfig>(ProbeAgent::_process_config(rt::Value(both), nullptr));
  EXPECT_EQ(kept->lm_hyperparameters, (rt::Map{{"a", 1}}));
  EXPECT_EQ(kept->default_hyperparameters, (rt::Map{{"b", 2}}));
  // A "tools" entry, even none, stays.
  auto untouched = ProbeAgent::_process_config(rt::Value(rt::Map{{"tools", nullptr}}), t);
  EXPECT_FALSE(untouched->tools.has_value());

  for (const auto& [value, type] : std::vector<std::pair<rt::Value, std::string>>{
           {rt::Value::list({1}), "list"}, {rt::Value(3), "int"}, {rt::Value("x"), "str"}}) {
    BaseAgentOptions options = named("a");
    options.config = value;
    try {
      ProbeAgent agent(options);
      ADD_FAILURE() << "no TypeError for " << type;
    } catch (const rt::TypeError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Config must be BaseAgentConfig, dict, or None, got <class '" + type + "'>");
    }
  }
  BaseAgentOptions rejected = named("a");
  rejected.config = rt::Map{{"lm_name", 5}};
  EXPECT_THROW(ProbeAgent{rejected}, rt::ValidationError);
}

TEST(BaseAgentConfig, CredentialsFromTheRecordThenTheEnvironment) {
  const std::string directory = std::filesystem::temp_directory_path().string();
  const rt::Value mapping = rt::Value(std::make_shared<rt::Map>(rt::Map{{"api_key", "k"}}));
  struct Case {
    rt::Value credentials;
    CredentialType kind;
    rt::Value passed_on;
  };
  for (const Case& c : std::vector<Case>{
           {mapping, CredentialType::DICT, mapping},
           {rt::Value(42), CredentialType::API_KEY, rt::Value("42")},
           {rt::Value(directory), CredentialType::FILE, rt::Value(directory)},
           {rt::Value("   "), CredentialType::API_KEY, rt::Value("   ")},
           {rt::Value("sk-1"), CredentialType::API_KEY, rt::Value("sk-1")},
           {rt::Value(std::string("a\0b", 3)), CredentialType::API_KEY, rt::Value(std::string("a\0b", 3))}}) {
    auto [kind, passed_on] = ProbeAgent::_auto_detect_credential_type(c.credentials);
    EXPECT_EQ(kind, c.kind) << c.credentials.repr();
    EXPECT_EQ(passed_on, c.passed_on);
  }
  EXPECT_EQ(ProbeAgent::_auto_detect_credential_type(mapping).second.map_ptr(), mapping.map_ptr());

  ScopedEnv key("OPENAI_API_KEY", "sk-from-env");
  LogCapture deprecations(ornil::rt::logging::get_logger("ornil_agents.utils.deprecation"));
  AgentConfig config;
  config.lm_credentials = std::string();
  config.lm_api_key = "sk-legacy";
  EXPECT_EQ(ProbeAgent::_extract_credentials_from_config(&config).second, rt::Value(""));
  EXPECT_EQ(ProbeAgent::_get_credentials(rt::Value("openai/gpt-4o"), &config), rt::Value("sk-from-env"));
  EXPECT_TRUE(deprecations.messages().empty());

  config.lm_credentials.reset();
  EXPECT_EQ(ProbeAgent::_get_credentials(rt::Value("openai/gpt-4o"), &config), rt::Value("sk-legacy"));
  EXPECT_EQ(ProbeAgent::_extract_credentials_from_config(&config).second, rt::Value("sk-legacy"));
  const std::string warning =
      "The lm_api_key is deprecated as of version 0.5.0. Use lm_credentials instead which supports "
      "auto-detection of API keys, file paths, and dictionary credentials.";
  EXPECT_EQ(deprecations.messages(logging::WARNING), (std::vector<std::string>{warning, warning}));
  EXPECT_EQ(ProbeAgent::_get_credentials(rt::Value("openai/gpt-4o"), nullptr), rt::Value("sk-from-env"));
}

TEST(BaseAgentConfig, RetrySettingsAndTheInvokerConfiguration) {
  const auto& shared_default = ornil_core::default_retry_config();
  auto own = std::dynamic_pointer_cast<AgentConfig>(ProbeAgent::_process_config(
      rt::Value(rt::Map{{"lm_retry_config", rt::Map{{"max_retries", 2}}}}), nullptr));
  EXPECT_EQ(ProbeAgent::_extract_retry_config(own.get())->max_retries, 2);
  AgentConfig without;
  EXPECT_EQ(ProbeAgent::_extract_retry_config(&without), shared_default);
  BaseAgentConfig base;
  base.extras().set("lm_retry_config", rt::Map{{"max_retries", 1}});
  EXPECT_EQ(ProbeAgent::_extract_retry_config(&base), shared_default);
  EXPECT_EQ(ProbeAgent::_extract_retry_config(nullptr, false), nullptr);

  const rt::ListPtr t = std::make_shared<rt::List>(rt::List{a_tool("t")});
  EXPECT_EQ(ProbeAgent::_update_config_with_tools(t, nullptr),
            (rt::Map{{"tools", rt::Value(t)}, {"retry_config", rt::Value(shared_default)}}));
  EXPECT_EQ(ProbeAgent::_update_config_with_tools(std::make_shared<rt::List>(), nullptr),
            (rt::Map{{"retry_config", rt::Value(shared_default)}}));

  AgentConfig full;
  full.lm_name = "m";
  full.lm_base_url = "http://127.0.0.1:1/v1";
  full.lm_credentials = std::string("sk");
  full.default_hyperparameters = rt::Map{{"a", 1}};
  full.lm_hyperparameters = rt::Map{{"b", 2}};
  full.extras().set("region", "eu");
  full.extras().set("output_analytics", false);
  rt::Map out = ProbeAgent::_update_config_with_tools(nullptr, &full);
  EXPECT_EQ(out.get("region"), rt::Value("eu"));
  EXPECT_EQ(out.get("default_hyperparameters"), rt::Value(rt::Map{{"b", 2}}));
  EXPECT_TRUE(out.contains("retry_config"));
  for (std::string_view field : LM_EXCLUDE_FIELDS) EXPECT_FALSE(out.contains(field)) << field;
  full.lm_hyperparameters = rt::Map{};
  EXPECT_EQ(ProbeAgent::_update_config_with_tools(nullptr, &full).get("default_hyperparameters"),
            rt::Value(rt::Map{{"a", 1}}));
}

// The agent's bounds are entries of its configuration, a mapping's or a record's extras alike;
// one out of its range, of another kind or a bool fails construction, naming the entry.
TEST(BaseAgentConfig, TheAgentsBoundsComeFromItsConfiguration) {
  BaseAgentOptions options = named("a");
  const ProbeAgent plain(options);
  EXPECT_EQ(plain.max_delegation_depth, ornil_agents::utils::DEFAULT_MAX_DELEGATION_DEPTH);
  EXPECT_EQ(plain.max_delegations, ornil_agents::utils::DEFAULT_MAX_DELEGATIONS);
  EXPECT_EQ(plain.max_concurrent_a2a_calls, ornil_agents::utils::DEFAULT_MAX_CONCURRENT_A2A_CALLS);
  EXPECT_EQ(plain.max_a2a_answer_size,
            static_cast<std::size_t>(ornil_agents::utils::A2AConnector::DEFAULT_MAX_ANSWER_SIZE));

  const rt::Map bounds{{"max_delegation_depth", 2},
                       {"max_delegations", 0},
                       {"max_concurrent_a2a_calls", 1},
                       {"max_a2a_answer_size", 512},
                       {"max_answer_size", rt::Value()}};
  AgentConfig record;
  record.extras() = bounds;
  for (const ConfigArgument& config : {ConfigArgument(bounds), ConfigArgument(record)}) {
    options.config = config;
    const ProbeAgent agent(options);
    EXPECT_EQ(agent.max_delegation_depth, 2);
    EXPECT_EQ(agent.max_delegations, 0);
    EXPECT_EQ(agent.max_concurrent_a2a_calls, 1u);
    EXPECT_EQ(agent.max_a2a_answer_size, 512u);
  }

  const struct {
    const char* key;
    rt::Value value;
    const char* error;
  } refused[] = {
      {"max_delegation_depth", rt::Value(-1),
       "'max_delegation_depth' must be an integer of at least 0, got -1"},
      {"max_delegations", rt::Value("8"), "'max_delegations' must be an integer of at least 0, got '8'"},
      {"max_concurrent_a2a_calls", rt::Value(0),
       "'max_concurrent_a2a_calls' must be an integer of at least 1, got 0"},
      {"max_a2a_answer_size", rt::Value(true),
       "'max_a2a_answer_size' must be an integer of at least 1, got True"},
      {"max_a2a_answer_size", rt::Value(1.5),
       "'max_a2a_answer_size' must be an integer of at least 1, got 1.5"},
  };
  for (const auto& c : refused) {
    options.config = rt::Map{{c.key, c.value}};
    try {
      ProbeAgent agent(options);
      ADD_FAILURE() << c.key << " " << c.value.repr() << " was taken";
    } catch (const rt::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

class BaseAgentModel : public ::testing::Test {
 protected:
  std::string url() const { return fake->base_url(); }
  // The agent's model asked once; what the server saw of it.
  ornil::fakes::RecordedRequest ask(const BaseAgent& agent) {
    fake->push(ScriptedReply::text("ok"));
    rt::run(agent.lm_invoker->invoke({ornil_inference::Message::user("q")}));
    return fake->requests().back();
  }
  ServerThread<FakeModelServer> fake;
};

TEST_F(BaseAgentModel, ANameWithItsBaseUrlCarriesTheConfiguredKeyHyperparametersToolsAndRetries) {
  BaseAgentOptions options = named("a");
  options.model = "openai-compatible/fake-model@" + url();
  options.tools = rt::Value::list({a_tool("search")});
  options.config =
      rt::Map{{"lm_credentials", "sk-config"},
              {"lm_hyperparameters", rt::Map{{"temperature", 0.3}}},
              {"lm_retry_config", rt::Map{{"max_retries", 1}, {"base_delay", 0.001}, {"max_delay", 0.002}}}};
  ProbeAgent agent(options);
  fake->push(ScriptedReply::error(429, "slow down"));
  const auto request = ask(agent);
  EXPECT_EQ(fake->requests().size(), 2u);  // the 429, then its retry
  EXPECT_EQ(request.headers.get("Authorization"), "Bearer sk-config");
  EXPECT_EQ(request.body.get("temperature"), rt::Value(0.3));
  EXPECT_EQ(request.body.get("tools").as_list().at(0).get("function").get("name"), rt::Value("search"));
  EXPECT_EQ(agent.model_provider(), "openai-compatible");
}

TEST_F(BaseAgentModel, MaxAnswerSizeInTheConfigurationBoundsEveryAnswerOfTheModel) {
  const auto agent_with = [&](rt::Map config) {
    BaseAgentOptions options = named("a");
    options.model = "openai-compatible/fake-model@" + url();
    config.set("lm_credentials", "sk-test");
    config.set("lm_retry_config", rt::Map{{"max_retries", 0}});
    options.config = std::move(config);
    return std::make_unique<ProbeAgent>(options);
  };
  const auto answer = [&](const ProbeAgent& agent, std::size_t size) -> std::string {
    fake->push(ScriptedReply::text(std::string(size, 'x')));
    try {
      return rt::run(agent.lm_invoker->invoke({ornil_inference::Message::user("q")})).response;
    } catch (const ornil_inference::ModelError& error) {
      return error.what();
    }
  };
  const std::unique_ptr<ProbeAgent> bounded = agent_with({{"max_answer_size", 64 * 1024}});
  EXPECT_EQ(answer(*bounded, 60 * 1024), std::string(60 * 1024, 'x'));
  const std::string refused = answer(*bounded, 100 * 1024);
  EXPECT_NE(refused.find("the answer is larger than max_answer_size (65536 bytes)"), std::string::npos)
      << refused;
  // Without the entry, the default bound (64 MiB) takes the same answer whole.
  EXPECT_EQ(answer(*agent_with({}), 100 * 1024), std::string(100 * 1024, 'x'));

  for (const rt::Value& bad : {rt::Value(0), rt::Value(-1), rt::Value("big")}) {
    const std::string raised = runtime_error([&] { agent_with({{"max_answer_size", bad}}); });
    EXPECT_NE(raised.find("max_answer_size"), std::string::npos) << raised;
  }
}

TEST_F(BaseAgentModel, ANamePlusLmBaseUrlAndTheKeyFromTheEnvironment) {
  ScopedEnv key("OPENAI_COMPATIBLE_API_KEY", "sk-env");
  BaseAgentOptions options = named("a");
  options.model = "openai-compatible/fake-model";
  options.config = rt::Map{{"lm_base_url", url()}};
  ProbeAgent agent(options);
  const auto request = ask(agent);
  EXPECT_EQ(request.headers.get("Authorization"), "Bearer sk-env");
  EXPECT_EQ(request.body.get("model"), rt::Value("fake-model"));
}

TEST_F(BaseAgentModel, AFailedBuildLogsOneLineAndRaisesOneWrappedError) {
  struct Case {
    std::string model;
    ConfigArgument config;
    std::string error;
    std::string shown = model;  // the model as lines and errors name it: a URL without user info
  };
  const std::vector<Case> cases = {
      {"openai-compatible/m", {}, "AgentConfig is required for model 'openai-compatible/m'"},
      {"azure-openai/d", BaseAgentConfig{}, "AgentConfig is required for model 'azure-openai/d'"},
      {"openai-compatible/m", rt::Map{},
       "lm_base_url in AgentConfig is required for model 'openai-compatible/m'"},
      {"nosuch/model", {}, "Invalid model id 'nosuch/model': "},
      {"openai-compatible/m@http://alice:secret@host/v1",
       {},
       "AgentConfig is required for model 'openai-compatible/m@http://host/v1'",
       "openai-compatible/m@http://host/v1"},
      {"openai-compatible/@http://alice:secret@host/v1", rt::Map{},
       "lm_base_url in AgentConfig is required for model 'openai-compatible/@http://host/v1'",
       "openai-compatible/@http://host/v1"},
  };
  for (const Case& c : cases) {
    LogCapture logs(detail::base_agent_logger());
    BaseAgentOptions options = named("a");
    options.model = c.model;
    options.config = c.config;
    std::exception_ptr cause;
    const std::string raised = runtime_error([&] { ProbeAgent agent(options); }, &cause);
    const std::string prefix = "Failed to build LM Invoker from model '" + c.shown + "': " + c.error;
    EXPECT_EQ(raised.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(cause) << c.model;
    EXPECT_EQ(logs.messages(logging::INFO),
              std::vector<std::string>{"Agent 'a': Building LM Invoker from model identifier: " + c.shown});
    const auto errors = logs.messages(logging::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Agent 'a': Failed to build LM Invoker from " + c.shown + ": " + c.error, 0),
              0u)
        << errors[0];
    EXPECT_EQ(std::string(raised).find("secret"), std::string::npos) << raised;
  }
}

TEST(BaseAgentCredentials, ADictionaryBuildsABedrockModelAndAFilePathReachesTheModelLibraryAsAFile) {
  ServerThread<ornil::fakes::FakeBedrockServer> bedrock;
  BaseAgentOptions options = named("switch");
  options.model = "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0";
  options.config = rt::Map{{"lm_credentials", rt::Map{{"access_key_id", "AKIAEXAMPLE1"},
                                                      {"secret_access_key", "example-secret"},
                                                      {"base_url", bedrock->base_url()}}},
                           {"lm_hyperparameters", rt::Map{{"temperature", 0.7}, {"maxTokens", 1000}}}};
  ProbeAgent agent(options);
  EXPECT_EQ(agent.model_provider(), "bedrock");
  bedrock->push(ScriptedReply::text("ok"));
  rt::run(agent.lm_invoker->invoke({ornil_inference::Message::user("q")}));
  const auto request = bedrock->requests().back();
  EXPECT_EQ(request.body.get("inferenceConfig"),
            rt::Value(rt::Map{{"temperature", 0.7}, {"maxTokens", 1000}}));
  EXPECT_NE(request.headers.get("Authorization").value_or("").find("Credential=AKIAEXAMPLE1/"),
            std::string::npos);

  // The model library reads the file itself: here, one that is no service-account file.
  ornil::testing::TempDir dir;
  const std::string path = dir.write("service-account.json", "not JSON").string();
  options.model = "google/gemini-2.5-pro";
  options.config = rt::Map{{"lm_credentials", path}, {"lm_hyperparameters", rt::Map{{"temperature", 0.7}}}};
  const std::string raised = runtime_error([&] { ProbeAgent vertex(options); });
  EXPECT_NE(raised.find("service account file '" + path + "': is not JSON"), std::string::npos) << raised;
}

TEST_F(BaseAgentModel, OutputAnalyticsIsOnUnlessTheRecordSaysOtherwise) {
  struct Finalize : ProbeAgent {
    using ProbeAgent::_finalize_lm_invoker_config;
  };
  EXPECT_EQ(Finalize::_finalize_lm_invoker_config(nullptr, nullptr).get("output_analytics"), rt::Value(true));
  AgentConfig config;
  config.extras().set("output_analytics", false);
  EXPECT_EQ(Finalize::_finalize_lm_invoker_config(nullptr, &config).get("output_analytics"),
            rt::Value(false));
}

}  // namespace
