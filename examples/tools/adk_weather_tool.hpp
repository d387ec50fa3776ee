// get_weather: the weather of one of six cities as a mapping, for the agent kit. The kit takes the
// function as get_weather_function() (also named weather_tool(): one object under two names).
//
//   rt::Value answer = adk_weather_tool::get_weather("tokyo, Japan");
//   // {"location": "Tokyo", "weather": {"temperature": "25°C", "conditions": "Clear skies",
//   //                                   "humidity": "65%"}}
//
// Look-ups are logged on "ornil_agents.examples.tools.adk_weather_tool" (from LoggerManager).
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "platform/adk/function_tool.hpp"
#include "runtime/value/value.hpp"

namespace ornil_agents::examples::tools::adk_weather_tool {

struct CityWeather {
  std::string_view city;
  std::string_view temperature;
  std::string_view conditions;
  std::string_view humidity;
};

inline constexpr std::array<CityWeather, 6> WEATHER_DATA{{
    {"Jakarta", "32°C", "Partly cloudy with high humidity", "78%"},
    {"Singapore", "30°C", "Scattered thunderstorms", "85%"},
    {"Tokyo", "25°C", "Clear skies", "65%"},
    {"London", "18°C", "Light rain", "82%"},
    {"New York", "22°C", "Sunny", "60%"},
    {"Sydney", "24°C", "Clear", "70%"},
}};

// The function's documentation text: the description the kit gives the model.
inline constexpr std::string_view GET_WEATHER_DOC =
    R"(Gets detailed weather information for a specified location.

    Args:
        location: The name of the city to get weather for.

    Returns:
        A dictionary containing:
            - location: The requested location name
            - weather: A dictionary with temperature, conditions, and humidity
    )";

// Never raises. The city is the part of `location` before its first comma, whitespace cut off at
// both ends, title-cased. Found: {"location": city, "weather": {"temperature", "conditions",
// "humidity"}}, logged at info level ("Found weather for <city>: <row in the host's mapping text
// form>"). Not found: {"location": city, "weather": {"Unknown", "No data available", "Unknown"},
// "message": "Weather data not available for <location as given>"}, logged as a warning. Any
// failure, a `location` that is no text among them: {"location": location, "error": "Error
// getting weather for <location>: <error>", "weather": {"Error", "Error retrieving data",
// "Error"}}, logged as an error. Every mapping is new.
ornil::rt::Value get_weather(const ornil::rt::Value& location);

// The function for the kit: "get_weather", GET_WEATHER_DOC, `location` (a required text); its body
// hands the "location" argument (null when absent) to get_weather. One object for the process.
const std::shared_ptr<ornil::adk::NamedFunction>& get_weather_function();
// The module's second name for the same function: the very object of get_weather_function().
const std::shared_ptr<ornil::adk::NamedFunction>& weather_tool();

}  // namespace ornil_agents::examples::tools::adk_weather_tool
