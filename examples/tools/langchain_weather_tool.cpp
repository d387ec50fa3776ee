/*
 * Answers from a fixed table in memory, with no network call. The tool's lambda takes the `city`
 * argument, hands it to city_weather and wraps the text that comes back. Logger, schema and tool
 * are function-local statics, each built at its first use and shared from then on. An unknown city
 * is an ordinary answer, not an error, so the calling model can read it.
 */
#include "examples/tools/langchain_weather_tool.hpp"

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/unicode.hpp"

namespace ornil_agents::examples::tools::langchain_weather_tool {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.examples.tools.langchain_weather_tool");
  return instance;
}

}  // namespace

const lc::ToolSchema& weather_tool_input_schema() {
  static const lc::ToolSchema schema = lc::ToolSchema::Builder("WeatherToolInputSchema")
                                           .description("Schema for weather tool input.")
                                           .field("city", lc::arg_string(), true)
                                           .build();
  return schema;
}

std::string city_weather(std::string_view city) {
  // The table is compared by exact match, so a key added to CITY_WEATHER must itself be in title
  // case or no input will find it.
  const std::string name = rt::unicode::title(rt::unicode::strip(city));
  for (const auto& [known, weather] : CITY_WEATHER) {
    if (known != name) continue;
    logger().info("Found weather for %s: %s", name, std::string(weather));
    return std::string(weather);
  }
  const std::string message = "Weather data not available for " + std::string(city);
  // The message goes in as an argument of "%s", so a percent sign in the city is not read as a
  // format.
  logger().warning("%s", message);
  return message;
}

const std::shared_ptr<lc::StructuredTool>& weather_tool() {
  static const std::shared_ptr<lc::StructuredTool> tool = lc::StructuredTool::from_function(
      "weather_tool", std::string(WEATHER_TOOL_DOC), weather_tool_input_schema(),
      [](const rt::Map& args) { return rt::Value(city_weather(args.at("city").as_text())); });
  return tool;
}

}  // namespace ornil_agents::examples::tools::langchain_weather_tool
