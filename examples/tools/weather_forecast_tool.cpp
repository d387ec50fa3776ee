/*
 * Turns a weekday's name into a forecast sentence by scanning DAILY_WEATHER, and offers the same
 * look-up as a schema and as an agent-kit function. The schema lists the table's days, and the
 * function's body calls get_weather_forecast. Schema and function are each built on first use and
 * then shared.
 */
#include "examples/tools/weather_forecast_tool.hpp"

#include "examples/tools/detail/plain_function.hpp"
#include "runtime/text/unicode.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

std::string get_weather_forecast(std::string_view day) {
  for (const DayForecast& row : DAILY_WEATHER) {
    if (row.day != day) continue;
    return "Weather forecast for " + rt::unicode::capitalize(day) + ": " +
           rt::unicode::capitalize(row.condition) + " with temperatures between " +
           std::to_string(row.temp_low) + "°C and " + std::to_string(row.temp_high) + "°C";
  }
  throw rt::KeyError(std::string(day));
}

const lc::ToolSchema& get_weather_forecast_schema() {
  static const lc::ToolSchema schema = [] {
    rt::List days;
    // Taken from the table itself, so the names the schema accepts and the names the look-up finds
    // can't drift apart.
    for (const DayForecast& row : DAILY_WEATHER) days.push_back(rt::Value(row.day));
    return lc::ToolSchema::Builder("get_weather_forecast")
        .field("day", lc::arg_string().one_of(std::move(days)), true)
        .build();
  }();
  return schema;
}

const std::shared_ptr<ornil::adk::NamedFunction>& get_weather_forecast_function() {
  static const std::shared_ptr<ornil::adk::NamedFunction> function =
      detail::plain_function("get_weather_forecast", std::string(GET_WEATHER_FORECAST_DOC),
                             get_weather_forecast_schema(), [](const rt::Map& args) {
                               const rt::Value day = args.get("day");
                               // Checked before as_text() so that a number, say 3, ends in a
                               // TypeError that names the type it got.
                               if (!day.is_text())
                                 throw rt::TypeError("day must be a text, not " + day.type_name());
                               return rt::Value(get_weather_forecast(day.as_text()));
                             });
  return function;
}

}  // namespace ornil_agents::examples::tools
