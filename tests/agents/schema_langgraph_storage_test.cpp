/*
 * Checks the value types that carry a tool's outcome and say where its output is stored.
 * Compile-time assertions pin which constructor calls are refused, and run-time tests cover
 * independent containers and null outputs. The settings tests share a fixture that unsets three
 * environment variables; each test then sets one at a time and reads it back through
 * StorageConfig::from_env.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ornil_agents/schema/langgraph.hpp"
#include "ornil_agents/schema/storage.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
using namespace ornil_agents::schema;
using ornil::testing::ScopedEnv;

ToolCallResult empty_result() { return ToolCallResult({}, {}, {}, {}, std::nullopt); }

TEST(ToolCallResultTest, EveryFieldIsRequired) {
  static_assert(!std::is_default_constructible_v<ToolCallResult>);
  // One argument short on purpose: four of the five here, and five of the six for
  // ToolStorageParams below. Giving a last parameter a default value would therefore stop the
  // build instead of failing a run.
  static_assert(!std::is_constructible_v<ToolCallResult, std::vector<lc::MessagePtr>,
                                         rt::List, rt::Map, std::vector<std::shared_ptr<ornil_core::Chunk>>>);
  static_assert(!std::is_default_constructible_v<ToolStorageParams>);
  static_assert(!std::is_constructible_v<ToolStorageParams, std::shared_ptr<lc::BaseTool>, rt::Value, rt::Map,
                                         std::string, rt::Map>);
}

TEST(ToolCallResultTest, EmptyResultsShareNothing) {
  ToolCallResult first = empty_result();
  ToolCallResult second = empty_result();
  // Only the first result is changed, so storage shared between the two would show up as a
  // non-empty container in the second.
  first.messages.push_back(std::make_shared<lc::ToolMessage>("ok", "call_1"));
  first.metadata_delta.set("k", 1);
  first.artifacts.push_back(rt::make_map());
  EXPECT_TRUE(second.messages.empty());
  EXPECT_TRUE(second.metadata_delta.empty());
  EXPECT_TRUE(second.artifacts.empty());
  EXPECT_FALSE(second.step_usage.has_value());
}

TEST(ToolStorageParamsTest, AnyOutputIncludingNull) {
  ToolStorageParams params(nullptr, rt::Value(), rt::Map{{"name", "t"}}, "call_1", {}, {});
  EXPECT_TRUE(params.tool_output.is_null());
  EXPECT_EQ(params.tool_call.get("name"), rt::Value("t"));
}

// Members are built before each test body, so values from the surrounding shell do not reach the
// tests.
class StorageConfigTest : public ::testing::Test {
 protected:
  ScopedEnv type{"TOOL_OUTPUT_STORAGE_TYPE", std::nullopt};
  ScopedEnv prefix{"TOOL_OUTPUT_OBJECT_PREFIX", std::nullopt};
  ScopedEnv use_json{"TOOL_OUTPUT_USE_JSON", std::nullopt};
};

TEST_F(StorageConfigTest, UnsetMeansTheDefaults) {
  EXPECT_EQ(StorageConfig::from_env(), StorageConfig{});
  EXPECT_EQ(StorageConfig{}.storage_type, StorageType::MEMORY);
  EXPECT_EQ(StorageConfig{}.object_prefix, "tool_outputs/");
  // 13 is the length of "tool_outputs/" with its slash and without a terminating null.
  EXPECT_EQ(OBJECT_STORAGE_PREFIX.size(), 13u);
  EXPECT_TRUE(StorageType::OBJECT_STORAGE == "object_storage");
}

TEST_F(StorageConfigTest, StorageTypeIsMemoryOrObjectStorageInAnyCaseAndNothingElse) {
  const std::vector<std::pair<std::string, StorageType>> cases = {
      {"memory", StorageType::MEMORY},
      {"MeMoRy", StorageType::MEMORY},
      {"object_storage", StorageType::OBJECT_STORAGE},
      {"OBJECT_STORAGE", StorageType::OBJECT_STORAGE}};
  for (const auto& [text, expected] : cases) {
    ScopedEnv set("TOOL_OUTPUT_STORAGE_TYPE", text);
    EXPECT_EQ(StorageConfig::from_env().storage_type, expected) << "'" << text << "'";
  }
  // A misspelt type is refused rather than taken for the object store.
  for (const std::string text : {"s3", " memory", "memory ", "", "Object Storage"}) {
    // Spaces are not trimmed, and a variable set to the empty string is an error, unlike an unset
    // one, which gives MEMORY.
    ScopedEnv set("TOOL_OUTPUT_STORAGE_TYPE", text);
    try {
      StorageConfig::from_env();
      // Reached only when from_env returns normally. The failure is non-fatal, so the remaining
      // texts are still tried.
      ADD_FAILURE() << "'" << text << "' was accepted";
    } catch (const ornil::rt::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), "Unknown storage type: " + text);
    }
  }
}

TEST_F(StorageConfigTest, JsonFlagAndPrefix) {
  // Case is ignored but spaces are not: "TRUE" turns the flag on, " true" does not. Unrecognised
  // text such as "2" reads as false instead of throwing, unlike an unknown storage type.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"true", true}, {"TRUE", true}, {"1", true},  {"Yes", true},    {"on", true},  {"false", false},
      {"", false},    {"y", false},   {"2", false}, {" true", false}, {"on ", false}};
  for (const auto& [text, expected] : cases) {
    ScopedEnv set("TOOL_OUTPUT_USE_JSON", text);
    EXPECT_EQ(StorageConfig::from_env().object_use_json, expected) << "'" << text << "'";
  }
  {
    ScopedEnv set("TOOL_OUTPUT_OBJECT_PREFIX", "Team/Outputs");
    EXPECT_EQ(StorageConfig::from_env().object_prefix, "Team/Outputs");
  }
  // An empty prefix is kept as given; the default applies only when the variable is unset.
  ScopedEnv empty("TOOL_OUTPUT_OBJECT_PREFIX", "");
  EXPECT_EQ(StorageConfig::from_env().object_prefix, "");
}

}  // namespace
