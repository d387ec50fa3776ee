/*
 * Answers weather questions from a fixed table held in memory. look_up parses the location,
 * searches the table and may throw; get_weather wraps it and turns a failure into a mapping.
 * Found, not found and failed answers all carry "location" and a "weather" mapping with the same
 * three keys, so a reader can take those without first knowing the outcome.
 */
#include "examples/tools/adk_weather_tool.hpp"

#include <exception>
#include <string>

#include "examples/tools/detail/plain_function.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools::adk_weather_tool {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

rt::logging::Logger& logger() {
  // Fetched on the first call and kept, so later look-ups do not ask LoggerManager again.
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.examples.tools.adk_weather_tool");
  return instance;
}

rt::Value weather_map(std::string_view temperature, std::string_view conditions, std::string_view humidity) {
  return rt::Value::map({{"temperature", temperature}, {"conditions", conditions}, {"humidity", humidity}});
}

rt::Value look_up(const rt::Value& location) {
  if (!location.is_text()) throw rt::TypeError("the location must be a text, not " + location.type_name());
  const std::string& text = location.as_text();
  // Without a comma, find gives npos and substr keeps the whole text. " new york , USA" becomes
  // "New York". The comparison below is exact, so a table row can match only if its city is
  // spelled in the title-cased form.
  const std::string city =
      rt::unicode::title(rt::unicode::strip(std::string_view(text).substr(0, text.find(','))));
  for (const CityWeather& row : WEATHER_DATA) {
    if (row.city != city) continue;
    rt::Value weather = weather_map(row.temperature, row.conditions, row.humidity);
    logger().info("Found weather for %s: %s", city, weather.repr());
    return rt::Value::map({{"location", city}, {"weather", weather}});
  }
  // The message keeps the caller's own text, while "location" holds the normalised city: for
  // "paris, France" they show "paris, France" and "Paris".
  const std::string message = "Weather data not available for " + text;
  logger().warning("%s", message);
  return rt::Value::map({{"location", city},
                         {"weather", weather_map("Unknown", "No data available", "Unknown")},
                         {"message", message}});
}

}  // namespace

rt::Value get_weather(const rt::Value& location) {
  try {
    return look_up(location);
  } catch (...) {
    const std::exception_ptr error = rt::current_ordinary_error();
    // Uses str() and not as_text(), since the failure may be that the location is no text at all.
    const std::string text = "Error getting weather for " + location.str() + ": " + rt::error_text(error);
    logger().error("%s", text);
    return rt::Value::map({{"location", location},
                           {"error", text},
                           {"weather", weather_map("Error", "Error retrieving data", "Error")}});
  }
}

const std::shared_ptr<ornil::adk::NamedFunction>& get_weather_function() {
  static const std::shared_ptr<ornil::adk::NamedFunction> function = detail::plain_function(
      "get_weather", std::string(GET_WEATHER_DOC),
      lc::ToolSchema::Builder("get_weather").field("location", lc::arg_string(), true).build(),
      [](const rt::Map& args) { return get_weather(args.get("location")); });
  return function;
}

const std::shared_ptr<ornil::adk::NamedFunction>& weather_tool() { return get_weather_function(); }

}  // namespace ornil_agents::examples::tools::adk_weather_tool
