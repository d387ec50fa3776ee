// The package header: the six names in order, each the very class or object of its module.
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/tools.hpp"

namespace {

namespace tools = ornil_agents::examples::tools;

TEST(ExampleToolsPackage, ExportsTheSixNamesInOrder) {
  const auto names = tools::exported_names();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
            (std::vector<std::string_view>{"weather_tool_langchain", "weather_tool_adk", "time_tool",
                                           "google_serper_tool", "langgraph_streaming_tool",
                                           "mock_retrieval_tool"}));
}

TEST(ExampleToolsPackage, ClassNamesAreTheClassesThemselves) {
  static_assert(std::is_same_v<tools::time_tool, tools::TimeTool>);
  static_assert(std::is_same_v<tools::google_serper_tool, tools::MockGoogleSerperTool>);
  static_assert(std::is_same_v<tools::langgraph_streaming_tool, tools::LangGraphStreamingTool>);
  static_assert(std::is_same_v<tools::mock_retrieval_tool, tools::MockRetrievalTool>);
  // A name exported is not the tool's own name.
  EXPECT_EQ(tools::time_tool().name, "time_tool");
  EXPECT_EQ(tools::google_serper_tool().name, "google_serper");
  EXPECT_EQ(tools::mock_retrieval_tool().name, "mock_retrieval");
}

TEST(ExampleToolsPackage, TheTwoWeatherNamesAreTheirModulesObjectsAndDiffer) {
  EXPECT_EQ(tools::weather_tool_langchain().get(), tools::langchain_weather_tool::weather_tool().get());
  EXPECT_EQ(tools::weather_tool_adk().get(), tools::adk_weather_tool::get_weather_function().get());
  EXPECT_EQ(tools::weather_tool_adk().get(), tools::adk_weather_tool::weather_tool().get());
  // A chat-layer tool taking a city, and a plain function taking a location.
  EXPECT_EQ(tools::weather_tool_langchain()->name, "weather_tool");
  EXPECT_EQ(tools::weather_tool_langchain()->args_schema.field_names(), std::vector<std::string>{"city"});
  EXPECT_EQ(tools::weather_tool_adk()->name, "get_weather");
  EXPECT_TRUE(tools::weather_tool_adk()->parameters.at("properties").as_map().contains("location"));
}

}  // namespace
