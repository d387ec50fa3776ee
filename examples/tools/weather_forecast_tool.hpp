// get_weather_forecast: the forecast for a day of the week, from a fixed table. The example MCP
// servers publish it with its documentation text as the description and its schema as the input
// schema, and check each call against that schema before it runs.
//
//   std::string forecast = get_weather_forecast("monday");
//   // "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C"
//
//   mcp::Tool tool;
//   tool.name = "get_weather_forecast";
//   tool.description = std::string(GET_WEATHER_FORECAST_DOC);
//   tool.input_schema = get_weather_forecast_schema().json_schema();
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/adk/function_tool.hpp"
#include "platform/chat/tool_schema.hpp"

namespace ornil_agents::examples::tools {

// The forecast of one day: its condition and its temperatures in degrees Celsius.
struct DayForecast {
  std::string_view day;  // the weekday's name in lower case
  std::string_view condition;
  std::int64_t temp_low;
  std::int64_t temp_high;
};

// Monday to Sunday.
inline constexpr std::array<DayForecast, 7> DAILY_WEATHER{{
    {"monday", "sunny", 28, 32},
    {"tuesday", "partly cloudy", 25, 28},
    {"wednesday", "cloudy", 22, 25},
    {"thursday", "light rain", 20, 23},
    {"friday", "windy", 19, 24},
    {"saturday", "sunny", 27, 31},
    {"sunday", "partly cloudy", 24, 27},
}};

// The function's documentation text, which the servers give the model as the tool's description.
inline constexpr std::string_view GET_WEATHER_FORECAST_DOC =
    R"(Get the weather forecast for a specific day of the week.

    Args:
        day: The day of the week (monday, tuesday, wednesday, etc.)

    Returns:
        str: A weather forecast message including conditions and temperature.
    )";

// "Weather forecast for <Day>: <Condition> with temperatures between <low>°C and <high>°C", the
// day and the condition capitalised. `day` is looked up exactly as given: KeyError (the day) for
// any text but the seven lower-case names, "Monday" included.
std::string get_weather_forecast(std::string_view day);

// The argument schema: `day`, required, one of the seven names of DAILY_WEATHER in its order.
const ornil::lc::ToolSchema& get_weather_forecast_schema();

// The function as the agent kit takes it: "get_weather_forecast", the documentation text, the
// schema's JSON form; its body reads "day" (TypeError when it is no text). One object for the
// whole process.
const std::shared_ptr<ornil::adk::NamedFunction>& get_weather_forecast_function();

}  // namespace ornil_agents::examples::tools
