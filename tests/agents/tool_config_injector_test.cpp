/*
 * Checks how a tool is given a configuration schema and how its configuration is then chosen.
 * Injection attaches the schema to one tool instance, and a default may be set on it afterwards.
 * For a run, get_tool_config looks in the run's metadata first, under tool_configs by tool name,
 * then among the metadata's own keys, and last at the default. A candidate that fails validation
 * is logged and passed over, so the search goes on instead of throwing. Injection has to come
 * before a default can be set.
 */
#include <memory>
#include <string>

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

// One required and one defaulted field let the tests separate a mapping that lacks api_key, which
// is rejected, from one that lacks limit, which gets 5.
struct LookupConfig : rt::Record<LookupConfig> {
  std::string api_key;
  int64_t limit = 5;
  static void describe(rt::FieldTable& f) {
    f.field("api_key", &LookupConfig::api_key).required();
    f.field("limit", &LookupConfig::limit);
  }
};

// Nothing is required here, so a single matching key in the metadata is enough to build a
// configuration.
struct OptionalConfig : rt::Record<OptionalConfig> {
  std::string units = "metric";
  std::string lang = "en";
  static void describe(rt::FieldTable& f) {
    f.field("units", &OptionalConfig::units);
    f.field("lang", &OptionalConfig::lang);
  }
};

struct EmptyConfig : rt::Record<EmptyConfig> {
  static void describe(rt::FieldTable&) {}
};

// The name "lookup" is the key under which the nested configurations are found in tool_configs.
// The tests never run the tool.
class LookupTool : public lc::BaseTool {
 public:
  LookupTool() : BaseTool("lookup", "looks things up") {}
  std::string type_name() const override { return "LookupTool"; }

 protected:
  rt::Awaitable<rt::Value> arun(rt::Map, lc::RunnableConfig) override { co_return rt::Value("found"); }
};

rt::Value metadata_config(rt::Value metadata) { return rt::Value::map({{"metadata", std::move(metadata)}}); }

class ToolConfigInjector : public ::testing::Test {
 protected:
  // Members are initialised before the constructor body runs, so `schema` and `tool` are ready
  // here although they are declared below.
  ToolConfigInjector() { inject_config_methods_into_tool(tool, schema); }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
  lc::ToolConfigSchemaPtr schema = lc::make_tool_config_schema<LookupConfig>();
  LookupTool tool;
};

TEST_F(ToolConfigInjector, DefaultIsSetReplacedAndCleared) {
  // Injection alone sets no default: there is a schema, but the result is still null.
  EXPECT_FALSE(has_tool_config(tool));
  EXPECT_TRUE(get_tool_config(tool).is_null());

  set_tool_config(tool, rt::Value::map({{"api_key", "k"}}));
  ASSERT_TRUE(has_tool_config(tool));
  // The mapping was validated into a record when it was set, with limit filled in as 5; later
  // reads return that same record.
  rt::Value stored = get_default_config(tool);
  EXPECT_EQ(stored.object_as<LookupConfig>()->api_key, "k");
  EXPECT_EQ(stored.object_as<LookupConfig>()->limit, 5);
  EXPECT_TRUE(get_default_config(tool).is(stored));

  // A rejected mapping and a value of another kind leave the default in place.
  EXPECT_THROW(set_tool_config(tool, rt::Value::map({{"limit", 1}})), rt::ValidationError);
  try {
    set_tool_config(tool, rt::Value(42));
    FAIL();
  } catch (const rt::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Config must be an instance of LookupConfig or dict, got int");
  }
  EXPECT_TRUE(get_default_config(tool).is(stored));

  rt::Value record = schema->validate(rt::Map{{"api_key", "r"}});
  set_tool_config(tool, record);
  EXPECT_TRUE(get_default_config(tool).is(record));  // a record of the schema is kept as it is

  set_tool_config(tool, rt::Value());
  EXPECT_FALSE(has_tool_config(tool));
  EXPECT_TRUE(get_default_config(tool).is_null());

  // Injecting again clears the default.
  set_tool_config(tool, record);
  inject_config_methods_into_tool(tool, schema);
  EXPECT_FALSE(has_tool_config(tool));
}

TEST_F(ToolConfigInjector, EachInstanceHasItsOwnAttachment) {
  LookupTool other;
  // The fixture injected only into `tool`. Without an attachment even clearing with null throws.
  EXPECT_THROW(set_tool_config(other, rt::Value()), rt::AttributeError);
  inject_config_methods_into_tool(other, schema);
  set_tool_config(tool, rt::Value::map({{"api_key", "a"}}));
  set_tool_config(other, rt::Value::map({{"api_key", "b"}}));
  EXPECT_EQ(get_default_config(tool).object_as<LookupConfig>()->api_key, "a");
  EXPECT_EQ(get_default_config(other).object_as<LookupConfig>()->api_key, "b");
}

TEST_F(ToolConfigInjector, RunMetadataComesBeforeTheDefault) {
  set_tool_config(tool, rt::Value::map({{"api_key", "default"}}));
  const rt::Value fallback = get_default_config(tool);
  // Identity with the stored default, not equal contents, is what marks a result as "<default>";
  // otherwise the api_key tells which source won.
  auto key_of = [&](const rt::Value& config) {
    rt::Value got = get_tool_config(tool, config);
    return got.is(fallback) ? std::string("<default>") : got.object_as<LookupConfig>()->api_key;
  };
  rt::Value instance = schema->validate(rt::Map{{"api_key", "instance"}});

  struct Case {
    const char* what;
    rt::Value config;
    std::string expected;
  };
  // The rows go through the order nested, flattened, default. {"limit": 3} alone lacks api_key, so
  // the default is used. A null api_key counts as present, so it reaches the schema, is rejected
  // there and also ends at the default. A bad nested entry gives way to the flattened "flat"
  // rather than straight to the default.
  const Case cases[] = {
      {"no configuration", rt::Value(), "<default>"},
      {"empty configuration", rt::make_map(), "<default>"},
      {"metadata none", metadata_config(rt::Value()), "<default>"},
      {"nested", metadata_config(rt::Value::map({{"tool_configs", rt::Value::map({{"lookup", rt::Value::map({{"api_key", "nested"}})}})}})),
       "nested"},
      {"nested wins over flattened",
       metadata_config(rt::Value::map({{"api_key", "flat"},
                                  {"tool_configs", rt::Value::map({{"lookup", rt::Value::map({{"api_key", "nested"}})}})}})),
       "nested"},
      {"invalid nested falls to flattened",
       metadata_config(rt::Value::map({{"api_key", "flat"}, {"tool_configs", rt::Value::map({{"lookup", rt::Value::map({{"limit", "x"}})}})}})),
       "flat"},
      {"nested none or a number is skipped",
       metadata_config(rt::Value::map({{"api_key", "flat"}, {"tool_configs", rt::Value::map({{"lookup", 7}})}})), "flat"},
      {"tool_configs a list", metadata_config(rt::Value::map({{"api_key", "flat"}, {"tool_configs", rt::Value::list({1})}})), "flat"},
      {"flattened optional only", metadata_config(rt::Value::map({{"limit", 3}})), "<default>"},
      {"no schema field", metadata_config(rt::Value::map({{"other", 1}})), "<default>"},
      {"flattened none is handed to the schema", metadata_config(rt::Value::map({{"api_key", rt::Value()}})), "<default>"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(c.config), c.expected) << c.what;

  rt::Value same = get_tool_config(
      tool, metadata_config(rt::Value::map({{"tool_configs", rt::Value::map({{"lookup", instance}})}})));
  EXPECT_TRUE(same.is(instance));  // a nested record is returned itself
  rt::Value flat = get_tool_config(tool, metadata_config(rt::Value::map({{"api_key", "f"}})));
  EXPECT_EQ(flat.object_as<LookupConfig>()->limit, 5);  // optional fields take their defaults

  // Bad values inside the metadata are passed over, but a run configuration that is not a map is
  // an error of the caller and throws.
  EXPECT_THROW(get_tool_config(tool, rt::Value::list({1})), rt::TypeError);
}

TEST_F(ToolConfigInjector, ExtractionFailuresAreLoggedAsTheyHappen) {
  // Returns the log lines of a single look-up as "LEVEL message". No default is set in this test,
  // and the look-up's own result is not needed.
  auto lines_for = [&](rt::Value metadata) {
    capture.handler().clear();
    get_tool_config(tool, metadata_config(std::move(metadata)));
    std::vector<std::string> out;
    for (const auto& r : capture.handler().records())
      out.push_back(std::string(r.levelname) + " " + r.get_message());
    return out;
  };
  // Empty metadata is the ordinary case and stays silent.
  EXPECT_TRUE(lines_for(rt::make_map()).empty());
  // The metadata has keys, but none is a field of the schema; the message lists both sets of
  // names.
  EXPECT_EQ(lines_for(rt::Value::map({{"other", 1}, {"tool_configs", rt::make_map()}})),
            std::vector<std::string>{
                "DEBUG No valid config fields found in flattened metadata for tool 'lookup'. Available metadata "
                "keys: ['other', 'tool_configs'], Expected config fields: ['api_key', 'limit']"});
  // A schema field is present but the required one is not, which is logged as a warning and not at
  // debug level.
  EXPECT_EQ(lines_for(rt::Value::map({{"limit", 2}})),
            std::vector<std::string>{"WARNING Missing required fields for flattened config in tool 'lookup': {'api_key'}"});
  // The failed nested entry does not end the search, so a second line follows the first.
  auto nested = lines_for(rt::Value::map({{"tool_configs", rt::Value::map({{"lookup", rt::Value::map({{"limit", 1}})}})}}));
  ASSERT_EQ(nested.size(), 2u);
  // rfind with position 0 is a starts-with test; the rest of the line is the validation error's
  // own text, which is not pinned here.
  EXPECT_EQ(nested[0].rfind("DEBUG Failed to validate nested config for tool 'lookup': ", 0), 0u) << nested[0];
  // The required key is there, so the missing-field check passes and it is the number 5 in a text
  // field that fails validation.
  auto flattened = lines_for(rt::Value::map({{"api_key", 5}}));
  ASSERT_EQ(flattened.size(), 1u);
  EXPECT_EQ(flattened[0].rfind("DEBUG Failed to validate flattened config for tool 'lookup': ", 0), 0u) << flattened[0];
}

TEST_F(ToolConfigInjector, OptionalAndFieldlessSchemas) {
  // Injecting again replaces the LookupConfig schema the fixture attached.
  inject_config_methods_into_tool(tool, lc::make_tool_config_schema<OptionalConfig>());
  rt::Value got = get_tool_config(tool, metadata_config(rt::Value::map({{"lang", "id"}})));
  ASSERT_NE(got.object_as<OptionalConfig>(), nullptr);
  EXPECT_EQ(got.object_as<OptionalConfig>()->lang, "id");
  EXPECT_EQ(got.object_as<OptionalConfig>()->units, "metric");

  inject_config_methods_into_tool(tool, lc::make_tool_config_schema<EmptyConfig>());
  capture.handler().clear();
  // A schema without fields can match no metadata key, so the result is null and, unlike with
  // LookupConfig, the unmatched key logs nothing.
  EXPECT_TRUE(get_tool_config(tool, metadata_config(rt::Value::map({{"lang", "id"}}))).is_null());
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
