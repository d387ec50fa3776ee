// The example tools most examples take, under their short names: the four tool classes as
// aliases, the two weather tools as the very objects their modules hold. The other example tools
// are taken from their own headers.
//
//   auto clock = std::make_shared<time_tool>();                  // a TimeTool
//   rt::Value tools = rt::Value::list({rt::Value(weather_tool_langchain()), rt::Value(clock)});
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "examples/tools/adk_weather_tool.hpp"
#include "examples/tools/langchain_weather_tool.hpp"
#include "examples/tools/langgraph_streaming_tool.hpp"
#include "examples/tools/mock_retrieval_tool.hpp"
#include "examples/tools/serper_tool.hpp"
#include "examples/tools/time_tool.hpp"

namespace ornil_agents::examples::tools {

// The chat-layer weather tool "weather_tool", for the LangGraph and LangChain agents.
inline const std::shared_ptr<ornil::lc::StructuredTool>& weather_tool_langchain() {
  return langchain_weather_tool::weather_tool();
}
// The agent kit's weather function "get_weather", for the Google ADK agent.
inline const std::shared_ptr<ornil::adk::NamedFunction>& weather_tool_adk() {
  return adk_weather_tool::get_weather_function();
}
using time_tool = TimeTool;
using google_serper_tool = MockGoogleSerperTool;
using langgraph_streaming_tool = LangGraphStreamingTool;
using mock_retrieval_tool = MockRetrievalTool;

// The names above, in the package's order.
constexpr std::array<std::string_view, 6> exported_names() {
  return {"weather_tool_langchain", "weather_tool_adk",         "time_tool",
          "google_serper_tool",     "langgraph_streaming_tool", "mock_retrieval_tool"};
}

}  // namespace ornil_agents::examples::tools
