/*
 * Tests the agent class registry and the telemetry setup that draws on it. Classes are registered
 * with their bases and members, get_all_methods resolves the operations of a class, and
 * methods_to_instrument joins those lists for the classes telemetry covers. The settings tests
 * then check how environment variables and a .env file become TelemetrySettings. The last group
 * passes such settings to setup_telemetry and looks at the log, the active configuration and the
 * instrumented names. Registry and instrumentation marks are shared by the whole process, so tests
 * register the classes again and use probe names of their own.
 */
#include <gtest/gtest.h>

#include "ornil_agents/sentry/sentry.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/connectors/telemetry.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::sentry;
using ornil::testing::ScopedEnv;

using K = MemberKind;

// The agent classes as they will register themselves, with the members telemetry cares about.
void register_agent_classes() {
  // Bases come before the classes that name them, because register_class throws KeyError for an
  // unknown base. Registering a name again is allowed and the later definition takes effect, so
  // this function can run before every test. Underscored members and properties are included to
  // show that they are filtered out.
  register_class({"AgentInterface",
                  {},
                  {{"arun", K::AsyncOperation}, {"run", K::Operation}, {"_hidden", K::Operation}}});
  register_class({"BaseAgent",
                  {"AgentInterface"},
                  {{"add_mcp_server", K::Operation},
                   {"arun", K::AsyncOperation},
                   {"arun_stream", K::AsyncOperation},
                   {"asend_to_agent", K::AsyncOperation},
                   {"astream_to_agent", K::AsyncOperation},
                   {"discover_agents", K::ClassOperation},
                   {"format_agent_description", K::StaticOperation},
                   {"get_name_preprocessor", K::Operation},
                   {"register_a2a_agents", K::Operation},
                   {"run", K::Operation},
                   {"send_to_agent", K::Operation},
                   {"to_a2a", K::Operation},
                   {"mcp_config", K::Property},
                   {"model_provider", K::Property},
                   {"__init__", K::Operation},
                   {"_process_config", K::Operation}}});
  register_class({"LangGraphHitLMixin",
                  {},
                  {{"ensure_hitl_manager", K::Operation},
                   {"use_hitl_manager", K::Operation},
                   {"register_hitl_notifier", K::Operation},
                   {"hitl_manager", K::Property}}});
  register_class({"BaseLangGraphAgent",
                  {"BaseAgent"},
                  {{"arun_a2a_stream", K::AsyncOperation},
                   {"cleanup", K::AsyncOperation},
                   {"register_delegation_agents", K::Operation},
                   {"set_operation_mode", K::Operation},
                   {"update_regular_tools", K::Operation},
                   {"arun", K::AsyncOperation}}});
  register_class({"LangGraphReactAgent",
                  {"LangGraphHitLMixin", "BaseLangGraphAgent"},
                  {{"define_graph", K::Operation}}});
  // This class and the next have no members of their own, so whatever is listed for them is
  // inherited.
  register_class({"LangGraphAgent", {"LangGraphReactAgent"}, {}});
  register_class({"LangChainAgent", {"LangGraphReactAgent"}, {}});
  register_class({"GoogleADKAgent",
                  {"BaseAgent"},
                  {{"arun", K::AsyncOperation},
                   {"arun_a2a_stream", K::AsyncOperation},
                   {"arun_stream", K::AsyncOperation},
                   {"cleanup", K::AsyncOperation},
                   {"register_a2a_agents", K::Operation},
                   {"run", K::Operation}}});
}

// Turns operations into "Class.member" text, where the class is the one that defines the member.
// Comparing these strings checks both which operations were found and where each was resolved.
std::vector<std::string> names(const std::vector<Operation>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.qualified_name());
  return out;
}

// Twelve of the sixteen members registered for BaseAgent: the two properties and the two
// underscored names are left out.
const std::vector<std::string> base_agent_ops = {"BaseAgent.add_mcp_server",
                                                 "BaseAgent.arun",
                                                 "BaseAgent.arun_stream",
                                                 "BaseAgent.asend_to_agent",
                                                 "BaseAgent.astream_to_agent",
                                                 "BaseAgent.discover_agents",
                                                 "BaseAgent.format_agent_description",
                                                 "BaseAgent.get_name_preprocessor",
                                                 "BaseAgent.register_a2a_agents",
                                                 "BaseAgent.run",
                                                 "BaseAgent.send_to_agent",
                                                 "BaseAgent.to_a2a"};

TEST(ClassRegistry, PublicOperationsOwnAndInheritedInNameOrder) {
  register_agent_classes();
  EXPECT_EQ(names(get_all_methods("BaseAgent")), base_agent_ops);
  auto graph = names(get_all_methods("LangGraphAgent"));
  // Sorted by member name, not by the qualified name, which is why BaseLangGraphAgent.arun stands
  // between two BaseAgent entries. Each member name appears once, under the nearest class that
  // defines it: arun comes from BaseLangGraphAgent and hides the one in BaseAgent, while run still
  // comes from BaseAgent.
  const std::vector<std::string> expected_graph = {"BaseAgent.add_mcp_server",
                                                   "BaseLangGraphAgent.arun",
                                                   "BaseLangGraphAgent.arun_a2a_stream",
                                                   "BaseAgent.arun_stream",
                                                   "BaseAgent.asend_to_agent",
                                                   "BaseAgent.astream_to_agent",
                                                   "BaseLangGraphAgent.cleanup",
                                                   "LangGraphReactAgent.define_graph",
                                                   "BaseAgent.discover_agents",
                                                   "LangGraphHitLMixin.ensure_hitl_manager",
                                                   "BaseAgent.format_agent_description",
                                                   "BaseAgent.get_name_preprocessor",
                                                   "BaseAgent.register_a2a_agents",
                                                   "BaseLangGraphAgent.register_delegation_agents",
                                                   "LangGraphHitLMixin.register_hitl_notifier",
                                                   "BaseAgent.run",
                                                   "BaseAgent.send_to_agent",
                                                   "BaseLangGraphAgent.set_operation_mode",
                                                   "BaseAgent.to_a2a",
                                                   "BaseLangGraphAgent.update_regular_tools",
                                                   "LangGraphHitLMixin.use_hitl_manager"};
  EXPECT_EQ(graph, expected_graph);
  // LangChainAgent has the same single base and adds nothing, so its list must be identical.
  EXPECT_EQ(names(get_all_methods("LangChainAgent")), expected_graph);
  EXPECT_THROW(get_all_methods("NoSuchAgent"), rt::KeyError);
  EXPECT_THROW(register_class({"Orphan", {"Missing"}, {}}), rt::KeyError);
}

TEST(ClassRegistry, PropertiesShadowInheritedOperations) {
  register_class(
      {"ShadowBase", {}, {{"value", K::Operation}, {"make", K::ClassOperation}, {"_x", K::Operation}}});
  // The property "value" hides the inherited operation of that name, although the property itself
  // is not listed. Nested classes and data are not operations either, and "_x" is dropped for its
  // underscore, which leaves only the inherited "make".
  register_class({"ShadowChild",
                  {"ShadowBase"},
                  {{"value", K::Property}, {"Inner", K::NestedClass}, {"data", K::Data}}});
  EXPECT_EQ(names(get_all_methods("ShadowChild")), std::vector<std::string>{"ShadowBase.make"});
}

TEST(Telemetry, MethodsToInstrumentFollowTheClassListWithoutDeduplication) {
  register_agent_classes();
  auto methods = methods_to_instrument();
  std::vector<std::string> got;
  for (const auto& m : methods) got.push_back(m.qualified_name);
  std::vector<std::string> expected = base_agent_ops;
  // The order matters: BaseAgent's operations come first, then the full list of each of these
  // classes, inherited entries included.
  for (const char* cls : {"LangGraphAgent", "LangChainAgent", "GoogleADKAgent"})
    for (const auto& n : names(get_all_methods(cls))) expected.push_back(n);
  EXPECT_EQ(got, expected);
  // None of the three derived classes overrides to_a2a, so it resolves to BaseAgent each time:
  // once for BaseAgent itself and once for each of the others.
  EXPECT_EQ(std::count(got.begin(), got.end(), "BaseAgent.to_a2a"), 4);
}

TEST(TelemetrySettings, DefaultsApplyOnlyToUnsetVariables) {
  struct Case {
    const char* label;
    // An empty optional leaves the variable unset, while "" sets it to an empty string; the cases
    // depend on that difference.
    std::optional<std::string> project, version, build, environment, use_otel;
    std::string release, expected_environment;
    bool otel;
  };
  const Case cases[] = {
      {"all unset", {}, {}, {}, {}, {}, "None@0.0.0+0", "development", true},
      {"all set", "proj", "1.2.3", "77", "prod", "TRUE", "proj@1.2.3+77", "prod", true},
      {"empty environment stays empty", {}, {}, {}, "", "true", "None@0.0.0+0", "", true},
      {"1 is not true", {}, {}, {}, {}, "1", "None@0.0.0+0", "development", false},
      {"yes is not true", {}, {}, {}, {}, "yes", "None@0.0.0+0", "development", false},
      {"empty is not true", {}, {}, {}, {}, "", "None@0.0.0+0", "development", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // These last for one pass of the loop, so a value from one case does not carry into the next.
    ScopedEnv p("SENTRY_PROJECT", c.project), v("VERSION_NUMBER", c.version), b("BUILD_NUMBER", c.build),
        e("SENTRY_ENVIRONMENT", c.environment), o("USE_OPENTELEMETRY", c.use_otel);
    auto s = TelemetrySettings::from_environment();
    EXPECT_EQ(s.release(), c.release);
    EXPECT_EQ(s.sentry_environment, c.expected_environment);
    EXPECT_EQ(s.use_opentelemetry, c.otel);
  }
}

TEST(TelemetrySettings, DotenvSetsTheDsnUnlessTheProcessDid) {
  ornil::testing::TempDir dir;
  dir.write(".env", "SENTRY_DSN=https://k@file.example/1\n");
  // The .env file is found through the working directory, so it must be written and the directory
  // entered before load_settings runs. Being declared after dir, this object is also destroyed
  // before it.
  ornil::testing::ScopedCwd cwd(dir.path());
  {
    ScopedEnv dsn("SENTRY_DSN", std::nullopt);
    EXPECT_EQ(load_settings().sentry_dsn, "https://k@file.example/1");
  }
  // With both sources present the process variable wins over the file.
  ScopedEnv dsn("SENTRY_DSN", "https://k@process.example/2");
  EXPECT_EQ(load_settings().sentry_dsn, "https://k@process.example/2");
}

TEST(TelemetrySettings, ModuleSettingsAreReadOnce) {
  // Must come before the variable is set below: this may be the first read in the process, and a
  // later first read would pick up the new DSN.
  const auto& first = module_settings();
  ScopedEnv dsn("SENTRY_DSN", "https://k@late.example/9");
  // Equal addresses show that the same object is returned, not an equal copy built again.
  EXPECT_EQ(&module_settings(), &first);
  EXPECT_NE(module_settings().sentry_dsn, std::optional<std::string>("https://k@late.example/9"));
}

class SetupTelemetryTest : public ::testing::Test {
 protected:
  // Restores the standard definitions before each test, since some tests below replace a class
  // with one that holds only a probe.
  void SetUp() override { register_agent_classes(); }
  // Set up before capturing: the first construction removes the root's handlers.
  ornil_agents::utils::LoggerManager manager;
  // Members are constructed in declaration order, so this has to stay below manager.
  ornil::testing::LogCapture capture;
  // The project is left unset, which makes the release start with "None".
  TelemetrySettings settings_with(std::optional<std::string> dsn, bool otel) {
    TelemetrySettings s;
    s.sentry_dsn = std::move(dsn);
    s.sentry_environment = "staging";
    s.version_number = "1.0.0";
    s.build_number = "5";
    s.use_opentelemetry = otel;
    return s;
  }
};

// A minimal runtime object that reports its type name as "FastAPI". The tracing test expects the
// same pointer back in fastapi_config.
struct App : rt::Object {
  std::string type_name() const override { return "FastAPI"; }
};

TEST_F(SetupTelemetryTest, EmptyDsnTurnsTelemetryOff) {
  // The probe name is used by no other test here, so a mark left by an earlier setup cannot affect
  // the check below.
  register_class({"BaseAgent", {"AgentInterface"}, {{"off_probe", K::Operation}}});
  setup_telemetry(nullptr, settings_with("", true));
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"Warning: SENTRY_DSN not set. Sentry will not be enabled."});
  EXPECT_FALSE(tarvo_core::is_instrumented("BaseAgent.off_probe"));
}

TEST_F(SetupTelemetryTest, TracingPathInitialisesAndInstruments) {
  auto app = std::make_shared<App>();
  setup_telemetry(app, settings_with("https://key@o1.example.io/7", true));
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"Telemetry initialized with OpenTelemetry for environment: staging"});
  auto active = tarvo_core::active_telemetry_config();
  // Stops the test here when no configuration is active, before it is dereferenced.
  ASSERT_TRUE(active);
  const auto& sentry = active->sentry_config;
  EXPECT_EQ(sentry.dsn, "https://key@o1.example.io/7");
  EXPECT_EQ(sentry.release, "None@1.0.0+5");
  EXPECT_TRUE(sentry.send_default_pii);
  // The arguments are arbitrary; the sampler is expected to give the full rate of 1.0 even for
  // these.
  EXPECT_EQ(sentry.traces_sampler(rt::List{1, "x"}), 1.0);
  ASSERT_TRUE(sentry.open_telemetry_config);
  EXPECT_TRUE(sentry.open_telemetry_config->use_langchain);
  EXPECT_EQ(sentry.open_telemetry_config->fastapi_config->app, app);
  // The mixin is not one of the classes telemetry lists. Its operation is reached as an inherited
  // entry of LangGraphAgent and LangChainAgent, and is marked under the class that defines it.
  EXPECT_TRUE(tarvo_core::is_instrumented("LangGraphHitLMixin.use_hitl_manager"));
  EXPECT_TRUE(tarvo_core::is_instrumented("GoogleADKAgent.cleanup"));
}

TEST_F(SetupTelemetryTest, FailedInitialisationIsOneErrorAndStillInstruments) {
  struct Case {
    bool otel;
    const char* message;
  };
  const Case cases[] = {
      {true, "Failed to initialize telemetry with OpenTelemetry: Invalid Sentry DSN: no public key"},
      {false, "Failed to initialize telemetry with Sentry only: Invalid Sentry DSN: no public key"},
  };
  for (const auto& c : cases) {
    // Both cases share one capture, so it is emptied to let the counts below cover a single setup
    // call.
    capture.handler().clear();
    // Each pass registers its own probe, so the second cannot pass on a mark left by the first.
    register_class(
        {"LangChainAgent", {"LangGraphReactAgent"}, {{c.otel ? "probe_otel" : "probe_plain", K::Operation}}});
    // The DSN has no key before the host, as "key@" would supply, and this makes initialisation
    // fail with "no public key".
    setup_telemetry(nullptr, settings_with("https://o1.example.io/7", c.otel));
    EXPECT_EQ(capture.messages(logging::ERROR), std::vector<std::string>{c.message});
    // Counting messages of all levels shows that no success message accompanies the error.
    EXPECT_EQ(capture.messages().size(), 1u);
    EXPECT_TRUE(
        tarvo_core::is_instrumented(c.otel ? "LangChainAgent.probe_otel" : "LangChainAgent.probe_plain"));
  }
}

TEST_F(SetupTelemetryTest, SentryOnlyPathPassesNoTracingConfiguration) {
  setup_telemetry(nullptr, settings_with("https://key@o1.example.io/8", false));
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"Telemetry initialized with Sentry only for environment: staging"});
  auto active = tarvo_core::active_telemetry_config();
  ASSERT_TRUE(active);
  // The DSN ends in 8 where the tracing test uses 7, so a match shows that this setup replaced any
  // configuration left active by that test.
  EXPECT_EQ(active->sentry_config.dsn, "https://key@o1.example.io/8");
  EXPECT_FALSE(active->sentry_config.open_telemetry_config);
}

}  // namespace
