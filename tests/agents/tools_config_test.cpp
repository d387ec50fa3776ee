// What the configuration lines tell of a configuration that fails: its fields and error kinds, never
// the values, which may be keys or tenant ids.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/tools/tool_config_injector.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/chat/base_tool.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/record.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::tools;

// `tenant` must be given and start with "t-"; `limit` may be left out and is then 5. The check
// puts the rejected value into its error text on purpose for these tests: a log line that copied
// that text would expose the value.
struct TenantConfig : rt::Record<TenantConfig> {
  std::string tenant;
  int64_t limit = 5;
  static void describe(rt::FieldTable& f) {
    f.field("tenant", &TenantConfig::tenant).required().check([](const std::string& tenant) {
      if (tenant.rfind("t-", 0) != 0) throw rt::ValueError("unknown tenant " + tenant);
    });
    f.field("limit", &TenantConfig::limit);
  }
};

class TenantTool : public lc::BaseTool {
 public:
  // The name is also the key looked up under "tool_configs" in the nested form of the metadata.
  TenantTool() : BaseTool("tenant_tool", "reads a tenant") {}

 protected:
  rt::Awaitable<rt::Value> arun(rt::Map, lc::RunnableConfig) override { co_return rt::Value(); }
};

rt::Value run_config(rt::Value metadata) { return rt::Value::map({{"metadata", std::move(metadata)}}); }

class ToolsConfig : public ::testing::Test {
 protected:
  ToolsConfig() { inject_config_methods_into_tool(tool, lc::make_tool_config_schema<TenantConfig>()); }

  // Returns the lines of this one lookup, in the order logged. It also expects the lookup to yield
  // null, so it suits only metadata that gives no usable configuration.
  std::vector<std::string> lines_for(rt::Value metadata) {
    capture.handler().clear();
    EXPECT_TRUE(get_tool_config(tool, run_config(std::move(metadata))).is_null());
    return capture.messages();
  }

  ornil_agents::utils::LoggerManager manager;
  // Built from `manager`, so it must stay declared after it: members are initialised in
  // declaration order.
  ornil::testing::LogCapture capture{manager.get_logger("ornil_agents.tools.tool_config_injector")};
  TenantTool tool;
};

TEST_F(ToolsConfig, FailedValidationLinesNameFieldsAndKindsButNotValues) {
  struct Case {
    const char* what;
    rt::Value metadata;
    std::string line;
  };
  // In the nested case "sk-secret-1" is text but lacks the "t-" prefix, so only the check fails
  // and `limit` keeps its default: one error. In the flattened case 12345 is not text and
  // "sk-secret-2" is not a number, so both fields fail, listed in field order.
  const Case cases[] = {
      {"nested, rejected by a check",
       rt::Value::map({{"tool_configs",
                        rt::Value::map({{"tenant_tool", rt::Value::map({{"tenant", "sk-secret-1"}})}})}}),
       "Failed to validate nested config for tool 'tenant_tool': 1 validation error for "
       "TenantConfig\ntenant\n  "
       "[type=value_error, input_value=***]"},
      {"flattened, of the wrong types", rt::Value::map({{"tenant", 12345}, {"limit", "sk-secret-2"}}),
       "Failed to validate flattened config for tool 'tenant_tool': 2 validation errors for "
       "TenantConfig\ntenant\n  "
       "[type=string_type, input_value=***]\nlimit\n  [type=int_parsing, input_value=***]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = lines_for(c.metadata);
    // Stops the test here when nothing was logged, since `lines[0]` below needs an element.
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines[0], c.line) << c.what;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
      EXPECT_EQ(line.find("12345"), std::string::npos) << line;
    }
  }
}

TEST_F(ToolsConfig, NothingIsLoggedOrBuiltForDebugLinesWhenDebugIsOff) {
  // At INFO the first two lookups still fail but log nothing, so their lines are below that level.
  // {"limit": 1} names a known field but lacks the required `tenant`, and that is reported as a
  // warning.
  manager.get_logger("ornil_agents.tools.tool_config_injector").set_level(logging::INFO);
  EXPECT_TRUE(lines_for(rt::Value::map({{"tenant", 1}})).empty());
  EXPECT_TRUE(lines_for(rt::Value::map({{"other", 1}})).empty());
  // The warning stays.
  EXPECT_EQ(lines_for(rt::Value::map({{"limit", 1}})),
            std::vector<std::string>{
                "Missing required fields for flattened config in tool 'tenant_tool': {'tenant'}"});
}

// With no entry for this tool, the lookup falls back to the flattened form, where the top-level
// key 'tool_configs' matches neither field. The line lists the metadata's top-level keys, not what
// they hold, so 'other_tool' does not appear.
TEST_F(ToolsConfig, TheOnlyKeyToolConfigsWithoutTheToolsEntryFindsNoField) {
  EXPECT_EQ(lines_for(rt::Value::map({{"tool_configs", rt::Value::map({{"other_tool", rt::make_map()}})}})),
            std::vector<std::string>{"No valid config fields found in flattened metadata for tool "
                                     "'tenant_tool'. Available metadata keys: "
                                     "['tool_configs'], Expected config fields: ['tenant', 'limit']"});
}

}  // namespace
