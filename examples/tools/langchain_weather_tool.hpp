// weather_tool: the current weather of one of five cities, as one line of text, for the agents of
// the chat layer. One tool object serves the whole process (the streaming tool's inner agents
// share it).
//
//   const lc::ToolPtr& tool = langchain_weather_tool::weather_tool();
//   rt::Map args{{"city", " tokyo "}};
//   co_await tool->ainvoke(args);   // "25°C, Clear skies"
//
// Look-ups are logged on "ornil_agents.examples.tools.langchain_weather_tool" (from LoggerManager).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/chat/structured_tool.hpp"

namespace ornil_agents::examples::tools::langchain_weather_tool {

// City to its weather text.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> CITY_WEATHER{{
    {"Jakarta", "32°C, Partly cloudy with high humidity"},
    {"Singapore", "30°C, Scattered thunderstorms"},
    {"Tokyo", "25°C, Clear skies"},
    {"London", "18°C, Light rain"},
    {"New York", "22°C, Sunny"},
}};

// The function's documentation text: the tool's description.
inline constexpr std::string_view WEATHER_TOOL_DOC = R"(Gets the weather for a specified city.

    Args:
        city: The name of the city to get weather for.

    Returns:
        A string describing the weather conditions.
    )";

// The argument schema "WeatherToolInputSchema": `city`, required, undescribed.
const ornil::lc::ToolSchema& weather_tool_input_schema();

// What the tool answers: the city's weather text, found by its name with the whitespace at both
// ends cut off and title-cased (" new YORK" finds "New York"), logged at info level as "Found
// weather for <city>: <weather>"; otherwise "Weather data not available for <city as given>",
// logged as a warning.
std::string city_weather(std::string_view city);

// The tool "weather_tool": city_weather over its schema, one object for the whole process.
const std::shared_ptr<ornil::lc::StructuredTool>& weather_tool();

}  // namespace ornil_agents::examples::tools::langchain_weather_tool
