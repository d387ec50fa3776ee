// Approval settings read from the agent's own tool_configs: malformed settings under "hitl", the
// candidate tool names, and what never gates. (The entry forms table: ReactAgentToolConfig.)
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/hitl.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::agent;
using graph_agent_test::TestGraphAgent;

// The configurations are passed on as they are, even text in place of a mapping, and the agent
// must still be built. No tool of the configured name is needed either: most cases set up "pay"
// without one.
std::shared_ptr<TestGraphAgent> agent_with(rt::Value tool_configs, rt::Value tools = {}) {
  ReactAgentOptions options = graph_agent_test::named("approver");
  options.tool_configs = std::move(tool_configs);
  options.tools = std::move(tools);
  return make_agent<TestGraphAgent>(options);
}

class HitlConfig : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

// A setting that can't be read must not switch approval off. Only false and null do that; anything
// else malformed asks for approval with the default of 300 seconds and logs one error.
TEST_F(HitlConfig, AMalformedSettingUnderHitlStillGatesWithTheDefault) {
  struct Case {
    const char* what;
    rt::Value hitl;
    // The expected seconds; nullopt means that no setting is found, so the tool is not gated.
    std::optional<double> timeout;
    const char* shown;  // what the error line tells of the entry; null: no line
  };
  // One unknown key spoils the whole mapping: the valid 5 beside "note" is not used and the
  // default of 300 applies. A bare true counts as malformed as well, so it gates but is reported.
  const std::vector<Case> cases = {
      {"zero time-out", rt::Value::map({{"timeout_seconds", 0}}), 300, "keys: timeout_seconds"},
      {"text time-out", rt::Value::map({{"timeout_seconds", "secret-30"}}), 300, "keys: timeout_seconds"},
      {"unknown keys", rt::Value::map({{"timeout_seconds", 5}, {"note", "pw=hunter2"}}), 300,
       "keys: timeout_seconds, note"},
      {"a list", rt::Value::list({1, 2}), 300, "a list"},
      {"true", true, 300, "a bool"},
      {"false turns it off", false, std::nullopt, nullptr},
      {"null turns it off", rt::Value(), std::nullopt, nullptr},
      {"well formed", rt::Value::map({{"timeout_seconds", 7}}), 7, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before the agent is made, so the count further down covers building it and looking
    // up the setting together.
    capture.handler().clear();
    auto agent = agent_with(rt::Value::map({{"pay", rt::Value::map({{"hitl", c.hitl}})}}));
    const auto setting = agent->_get_hitl_config("pay");
    if (c.timeout) {
      // An assertion rather than an expectation, because the next line dereferences the pointer.
      ASSERT_NE(setting, nullptr);
      EXPECT_EQ(setting->timeout_seconds, *c.timeout);
    } else {
      EXPECT_EQ(setting, nullptr);
    }
    const auto errors = capture.handler().messages(rt::logging::ERROR);
    if (!c.shown) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    // Exactly one: a malformed setting is neither passed over nor reported twice.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::string("Invalid HITL setting for tool 'pay' (") + c.shown +
                             "); approval is required with the default time-out");
    // The line may name the keys of an entry but not its values, since a setting can hold text
    // that doesn't belong in a log.
    EXPECT_EQ(errors[0].find("hunter2"), std::string::npos);
    EXPECT_EQ(errors[0].find("secret-30"), std::string::npos);
  }
  // Outside "hitl" the table holds: a malformed bare entry gives no setting, and no line.
  capture.handler().clear();
  // Here the time-out stands directly in the tool's entry, not under "hitl". The same 0 that gated
  // with the default above now leaves the tool without approval.
  EXPECT_EQ(agent_with(rt::Value::map({{"pay", rt::Value::map({{"timeout_seconds", 0}})}}))
                ->_get_hitl_config("pay"),
            nullptr);
  EXPECT_TRUE(capture.handler().messages(rt::logging::ERROR).empty());
}

TEST_F(HitlConfig, CandidateNamesFromToolsAndMappingEntries) {
  const rt::Value tools = rt::Value::list(
      {rt::Value(graph_agent_test::echo_tool("a")), rt::Value(graph_agent_test::echo_tool("b"))});
  // An empty mapping is enough to make "c" a candidate, while the number under "d" is not.
  // "tool_configs" is not taken as a name itself; its inner entries are, and there even a plain
  // true counts, which adds "e".
  auto agent = agent_with(
      rt::Value::map({{"c", rt::make_map()}, {"d", 5}, {"tool_configs", rt::Value::map({{"e", true}})}}),
      tools);
  EXPECT_EQ(agent->_collect_hitl_tool_names(), (std::set<std::string>{"a", "b", "c", "e"}));
  // tool_configs that are no mapping: no setting anywhere, the names from the tools alone.
  auto unmapped = agent_with(rt::Value("not a map"), tools);
  EXPECT_EQ(unmapped->_collect_hitl_tool_names(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(unmapped->_get_hitl_config("a"), nullptr);
}

TEST_F(HitlConfig, RequestMetadataNeverGatesUngatesOrRetimes) {
  auto gated = agent_with(
      rt::Value::map({{"pay", rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 30}})}})}}));
  auto plain = agent_with(rt::make_map());
  // The run's metadata tries each way in: a "hitl" of its own, a bare time-out, and a nested table
  // that would free "pay" and gate "send".
  const rt::Value request = rt::Value::map({
      {"hitl", rt::Value::map({{"timeout_seconds", 1}})},
      {"timeout_seconds", 1},
      {"tool_configs",
       rt::Value::map({{"pay", rt::Value::map({{"hitl", false}})},
                       {"send", rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 1}})}})}})},
  });
  // The setting is the agent's whatever the run's metadata says, and a tool's run sees no "hitl".
  EXPECT_EQ(gated->_get_hitl_config("pay")->timeout_seconds, 30);
  EXPECT_EQ(plain->_get_hitl_config("send"), nullptr);
  // The "hitl" of the request is taken out of what the tool sees, not merely ignored when the gate
  // is decided.
  EXPECT_FALSE(plain->_resolve_tool_metadata("send", request).contains("hitl"));
  // A gated tool does see a "hitl" entry, but it is the agent's own: 30 seconds, not the 1 from
  // the request.
  EXPECT_EQ(gated->_resolve_tool_metadata("pay", request).get("hitl"),
            rt::Value::map({{"timeout_seconds", 30}}));
  // "send" appears only in the request, so it does not become a candidate.
  EXPECT_EQ(plain->_collect_hitl_tool_names(), std::set<std::string>{});
}

// Mostly a check at compile time: a name missing from the header breaks the build. Pointers are
// enough for the types that are only named, as they need no constructor arguments.
TEST_F(HitlConfig, ThePackageNamesItsSevenTypes) {
  // Each of the package's names is reachable from ornil_agents/agent/hitl.hpp alone.
  [[maybe_unused]] hitl::ToolApprovalConfig config;
  [[maybe_unused]] std::shared_ptr<hitl::ApprovalManager> manager = hitl::ApprovalManager::create();
  [[maybe_unused]] hitl::ApprovalDecision* decision = nullptr;
  [[maybe_unused]] hitl::ApprovalLogEntry* entry = nullptr;
  [[maybe_unused]] hitl::ApprovalRequest* request = nullptr;
  [[maybe_unused]] hitl::BasePromptHandler* base = nullptr;
  hitl::DeferredPromptHandler deferred;
  // A handler made without arguments has no notifier set, so code that uses one has to provide it
  // first.
  EXPECT_FALSE(deferred._notify);
}

}  // namespace
