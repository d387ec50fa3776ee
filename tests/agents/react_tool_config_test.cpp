// Per-tool metadata and tool configuration of the ReAct agent, and the approval settings its gate
// reads from the agent's own tool_configs.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/hitl/config.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::agent;
using hitl::ToolApprovalConfig;

// Adds no behaviour; the inherited constructors let make_agent build it like its base.
class ConfiguredAgent : public graph_agent_test::TestGraphAgent {
 public:
  using TestGraphAgent::TestGraphAgent;
};

std::shared_ptr<ConfiguredAgent> agent_with(rt::Value tool_configs) {
  ReactAgentOptions options = graph_agent_test::named("configured");
  options.tool_configs = std::move(tool_configs);
  return make_agent<ConfiguredAgent>(options);
}

// Wraps metadata in the state shape from which _create_tool_config reads it.
rt::Value metadata_state(rt::Value metadata) { return rt::Value::map({{"metadata", std::move(metadata)}}); }

class ReactAgentToolConfig : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(ReactAgentToolConfig, FiveLayersInPrecedence) {
  // The agent's three kinds of entry side by side.
  const rt::Value agent_configs = rt::Value::map({
      {"api_timeout", 30},
      {"region", "eu"},
      {"search_tool", rt::Value::map({{"max_results", 10}, {"filters", rt::Value::map({{"lang", "en"}})}})},
      {"tool_configs", rt::Value::map({{"search_tool", rt::Value::map({{"max_results", 20}})}})},
  });
  // The request overrides one flat value and one per-tool value, and adds one flat value and one
  // mapping of its own.
  const rt::Value request = rt::Value::map({
      {"retry_count", 3},
      {"region", "us"},
      {"trace", rt::Value::map({{"id", "t-1"}})},
      {"tool_configs", rt::Value::map({{"search_tool", rt::Value::map({{"max_results", 50}})}})},
  });
  struct Case {
    const char* what;
    std::string tool;
    rt::Value metadata;
    rt::Value expected;  // compared with its key order
  };
  // For search_tool, max_results goes from 10 in the direct entry to 20 in the agent's
  // tool_configs and 50 in the request's. At the agent's top level a mapping is taken as a tool's
  // entry, so other_tool gets only api_timeout and region. In the request only tool_configs is
  // special, so the "trace" mapping reaches both tools.
  const std::vector<Case> cases = {
      {"agent layers, nested beats direct", "search_tool", rt::Value(),
       rt::Value::map({{"api_timeout", 30},
                       {"region", "eu"},
                       {"max_results", 20},
                       {"filters", rt::Value::map({{"lang", "en"}})}})},
      {"another tool gets only the flat entries", "other_tool", rt::Value(),
       rt::Value::map({{"api_timeout", 30}, {"region", "eu"}})},
      {"request values replace the agent's, per tool last", "search_tool", request,
       rt::Value::map({{"api_timeout", 30},
                       {"region", "us"},
                       {"max_results", 50},
                       {"filters", rt::Value::map({{"lang", "en"}})},
                       {"retry_count", 3},
                       {"trace", rt::Value::map({{"id", "t-1"}})}})},
      {"a request mapping reaches every tool", "other_tool", request,
       rt::Value::map({{"api_timeout", 30},
                       {"region", "us"},
                       {"retry_count", 3},
                       {"trace", rt::Value::map({{"id", "t-1"}})}})},
      {"empty request metadata: agent layers only", "other_tool", rt::make_map(),
       rt::Value::map({{"api_timeout", 30}, {"region", "eu"}})},
  };
  auto agent = agent_with(agent_configs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const rt::Map effective = agent->_resolve_tool_metadata(c.tool, c.metadata);
    EXPECT_EQ(rt::Value(effective), c.expected);
    // An overridden key keeps its first place and new keys go to the end: region changes from "eu"
    // to "us" but stays second, while retry_count follows the agent's keys.
    EXPECT_EQ(effective.keys(), c.expected.as_map().keys());
  }
  // A mapping value is replaced whole, never merged into.
  const rt::Value replacing = rt::Value::map({{"filters", rt::Value::map({{"safe", true}})}});
  // The agent's "lang" filter is gone from the result, because the request's "filters" takes the
  // place of the whole mapping.
  EXPECT_EQ(agent->_resolve_tool_metadata("search_tool", replacing).at("filters"),
            rt::Value::map({{"safe", true}}));
  // Sources stay as they were.
  EXPECT_EQ(agent->tool_configs->at("search_tool").at("max_results"), rt::Value(10));
  EXPECT_TRUE(request.at("tool_configs").contains("search_tool"));
}

TEST_F(ReactAgentToolConfig, PerToolMapsMatchSanitisedNamesAndSkipWhatIsNoMapping) {
  auto probe = agent_with(rt::make_map());
  // Taken from the agent's own preprocessor, so the test does not depend on how names are
  // sanitised.
  const std::string runtime_name = probe->name_preprocessor.sanitize_tool_name("search tool");
  // If sanitising left the name alone, exact and sanitised matching would give the same answer and
  // the rest of the test would show nothing.
  ASSERT_NE(runtime_name, "search tool");

  auto agent = agent_with(rt::Value::map({
      {"search tool", rt::Value::map({{"direct", true}})},  // direct entries match exactly only
      {"tool_configs", rt::Value::map({{"search tool", rt::Value::map({{"from", "first"}})},
                                       {runtime_name, rt::Value::map({{"from", "second"}})},
                                       {"other", "not a mapping"}})},
  }));
  // The direct entry is stored under the unsanitised name, so its "direct" key is absent. Both
  // nested entries fit the name once sanitised, and the value comes from the one stored under the
  // runtime name, which is also the later one.
  EXPECT_EQ(rt::Value(agent->_resolve_tool_metadata(runtime_name, {})), rt::Value::map({{"from", "second"}}));
  // An entry that is no mapping adds nothing, and it raises no error.
  EXPECT_EQ(rt::Value(agent->_resolve_tool_metadata("other", {})), rt::make_map());

  const rt::Value request =
      rt::Value::map({{"tool_configs", rt::Value::map({{"search tool", rt::Value::map({{"k", 1}})}})}});
  // The per-tool entries of a request are matched by sanitised name as well.
  EXPECT_EQ(agent->_resolve_tool_metadata(runtime_name, request).get("k"), rt::Value(1));
  // Malformed request parts are skipped.
  for (const rt::Value& bad : {rt::Value("text"), rt::Value::map({{"tool_configs", "text"}}),
                               rt::Value::map({{"tool_configs", rt::Value::map({{runtime_name, 5}})}})}) {
    // Whether the metadata, its tool_configs or the tool's entry is malformed, the agent's own
    // layer still comes through.
    EXPECT_EQ(agent->_resolve_tool_metadata(runtime_name, bad).get("from"), rt::Value("second"))
        << bad.repr();
  }
}

TEST_F(ReactAgentToolConfig, RequestMetadataNeverCarriesApprovalSettings) {
  auto agent = agent_with(
      rt::Value::map({{"pay", rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 30}})}})}}));
  // The request tries both places: a flat "hitl" of false, and a null one inside the tool's own
  // entry.
  const rt::Value request = rt::Value::map({
      {"hitl", false},
      {"tool_configs", rt::Value::map({{"pay", rt::Value::map({{"hitl", rt::Value()}, {"memo", "x"}})}})},
  });
  capture.handler().clear();
  const rt::Map effective = agent->_resolve_tool_metadata("pay", request);
  // Neither attempt replaces the agent's setting, while "memo", which sits beside the second one,
  // is passed on as usual.
  EXPECT_EQ(effective.get("hitl"), rt::Value::map({{"timeout_seconds", 30}}));
  EXPECT_EQ(effective.get("memo"), rt::Value("x"));
  // One warning for each place where an approval setting was dropped.
  EXPECT_EQ(capture.messages(rt::logging::WARNING).size(), 2u);
  // The gate reads the agent's entry alone.
  ASSERT_NE(agent->_get_hitl_config("pay"), nullptr);
  EXPECT_EQ(agent->_get_hitl_config("pay")->timeout_seconds, 30);
}

TEST_F(ReactAgentToolConfig, ToolRunConfigurationCopiesTheNodesAndShowsOnlyKeysAtDebug) {
  auto agent = agent_with(rt::Value::map({{"api_key", "sk-secret-value"}}));
  // The "api_key" here is replaced by the agent's value, whereas "run" has no rival and is kept.
  const rt::Value node_metadata = rt::Value::map({{"run", "r1"}, {"api_key", "old"}});
  const rt::Value node_config =
      rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "t1"}})}, {"metadata", node_metadata}});
  const rt::Value request =
      rt::Value::map({{"tool_configs", rt::Value::map({{"t", rt::Value::map({{"x", 1}})}})}});
  // Built before the capture is cleared, so nothing logged while creating either agent is counted
  // below.
  auto unconfigured = agent_with(rt::make_map());
  capture.handler().clear();

  // Run twice on the same inputs: the second result must equal the first, and each call must write
  // its own debug line.
  for (int call = 0; call < 2; ++call) {
    const rt::Value config =
        agent->_create_tool_config(node_config, metadata_state(request), std::string("t"));
    EXPECT_EQ(config.at("metadata"),
              rt::Value::map({{"run", "r1"}, {"api_key", "sk-secret-value"}, {"x", 1}}));
    // The nested mapping is shared with the node's configuration, so a change made through one
    // would be seen through the other.
    EXPECT_TRUE(config.at("configurable").is(node_config.at("configurable")));  // one level deep
    // The metadata is a new mapping, because it is the part that gets merged into.
    EXPECT_FALSE(config.at("metadata").is(node_metadata));
  }
  // After both calls the node still has its old key and no "x", so the merging happened on the
  // copy.
  EXPECT_EQ(node_config.at("metadata"), rt::Value::map({{"run", "r1"}, {"api_key", "old"}}));

  const std::vector<std::string> debug = capture.messages(rt::logging::DEBUG);
  ASSERT_EQ(debug.size(), 2u);
  // The line names only what the agent adds, so the node's "run" is missing. Every value is
  // masked, even the harmless 1, so a secret under an unexpected key is not shown either.
  EXPECT_EQ(debug[0], "Agent 'configured': Passing metadata to tool 't': {'api_key': '***', 'x': '***'}");

  // Without a tool name, the state's whole metadata; with nothing to pass, a plain copy, no line.
  const rt::Value whole = unconfigured->_create_tool_config(rt::Value(), metadata_state(request));
  // No tool is named, so nothing is resolved: the request's tool_configs is passed on as it
  // stands. The null node configuration is treated as empty.
  EXPECT_EQ(whole, rt::Value::map({{"metadata", request}}));
  capture.handler().clear();
  // This mapping serves as a node configuration without metadata, so an empty "metadata" key added
  // by mistake would break the equality below.
  const rt::Value plain =
      unconfigured->_create_tool_config(node_config.at("configurable"), rt::make_map(), std::string("t"));
  EXPECT_EQ(plain, node_config.at("configurable"));
  // Equal but not the same object, so a tool that changes its configuration does not change the
  // node's.
  EXPECT_FALSE(plain.is(node_config.at("configurable")));
  // A null node configuration with nothing to add gives an empty mapping and not null.
  EXPECT_EQ(unconfigured->_create_tool_config(rt::Value(), rt::make_map(), std::string("t")), rt::make_map());
  EXPECT_TRUE(capture.messages(rt::logging::DEBUG).empty());
}

TEST_F(ReactAgentToolConfig, ApprovalSettingForms) {
  const rt::Value record = rt::Value(std::make_shared<ToolApprovalConfig>(12.5));
  struct Case {
    const char* what;
    rt::Value direct;  // null: no direct entry
    rt::Value nested;  // null: no nested entry
    // Empty means that no approval setting is found, so _get_hitl_config returns null.
    std::optional<double> timeout;
  };
  // The value 300 is the default time-out, used when an entry asks for approval without a usable
  // time of its own. A time-out of zero or of text given directly in the entry yields no setting
  // at all. A direct mapping with a key foreign to approval, such as "units", is not read as a
  // setting, so its 3 is ignored and the nested 10 applies.
  const std::vector<Case> cases = {
      {"a record", record, {}, 12.5},
      {"hitl mapping", rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 30}})}}), {}, 30},
      {"hitl nested twice",
       rt::Value::map({{"hitl", rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 5}})}})}}),
       {},
       5},
      {"empty entry", rt::make_map(), {}, 300},
      {"requires_approval false still gates", rt::Value::map({{"requires_approval", false}}), {}, 300},
      {"a fraction is kept", rt::Value::map({{"timeout_seconds", 0.5}}), {}, 0.5},
      {"zero", rt::Value::map({{"timeout_seconds", 0}}), {}, std::nullopt},
      {"text time-out", rt::Value::map({{"timeout_seconds", "10"}}), {}, std::nullopt},
      {"hitl true: malformed under hitl, so the default", rt::Value::map({{"hitl", true}}), {}, 300},
      {"hitl false", rt::Value::map({{"hitl", false}}), {}, std::nullopt},
      {"a boolean", true, {}, std::nullopt},
      {"another key: the nested entry is read", rt::Value::map({{"timeout_seconds", 3}, {"units", "eur"}}),
       rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 10}})}}), 10},
      {"direct wins", rt::Value::map({{"timeout_seconds", 20}}), rt::Value::map({{"timeout_seconds", 40}}),
       20},
      {"nested only", {}, rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 10}})}}), 10},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::Map configs;
    // A null leaves the key out of the configuration, so these cases test a missing entry and not
    // one that holds null.
    if (!c.direct.is_null()) configs.set("T", c.direct);
    if (!c.nested.is_null()) configs.set("tool_configs", rt::Value::map({{"T", c.nested}}));
    auto agent = agent_with(rt::Value(configs));
    const auto setting = agent->_get_hitl_config("T");
    if (!c.timeout) {
      EXPECT_EQ(setting, nullptr);
      // The checks below read through the pointer, so cases that expect no setting must stop here.
      continue;
    }
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->timeout_seconds, *c.timeout);
  }
  // The caller's mapping is never changed, and a record comes back as itself.
  const rt::Value entry = rt::Value::map({{"requires_approval", true}});
  // Only the side effect matters here, so the returned setting is ignored; the entry must still
  // have its key afterwards.
  agent_with(rt::Value::map({{"T", entry}}))->_get_hitl_config("T");
  EXPECT_TRUE(entry.contains("requires_approval"));
  // Pointers are compared, so this shows that the stored record itself is returned and not a copy
  // with equal values.
  EXPECT_EQ(agent_with(rt::Value::map({{"T", record}}))->_get_hitl_config("T"), record.as_object());

  // Pins the default on which the table's 300 cases rest.
  EXPECT_EQ(ToolApprovalConfig().timeout_seconds, 300);
  // A negative time-out is refused when the record is built, unlike the zero in a mapping above,
  // which simply yields no setting.
  EXPECT_THROW(ToolApprovalConfig(-1), rt::ValueError);
}

}  // namespace
