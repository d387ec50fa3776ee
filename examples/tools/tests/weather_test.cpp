// The weather tools: the city weather of the chat-layer tool and of the agent kit's function, and
// the weekday forecast the MCP servers publish.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/weather_forecast_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace tools = ornil_agents::examples::tools;

TEST(ExampleToolsWeather, ForecastOfEachDayCapitalisesTheDayAndTheCondition) {
  struct Case {
    const char* day;
    const char* forecast;
  };
  const std::vector<Case> cases = {
      {"monday", "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C"},
      {"tuesday", "Weather forecast for Tuesday: Partly cloudy with temperatures between 25°C and 28°C"},
      {"wednesday", "Weather forecast for Wednesday: Cloudy with temperatures between 22°C and 25°C"},
      {"thursday", "Weather forecast for Thursday: Light rain with temperatures between 20°C and 23°C"},
      {"friday", "Weather forecast for Friday: Windy with temperatures between 19°C and 24°C"},
      {"saturday", "Weather forecast for Saturday: Sunny with temperatures between 27°C and 31°C"},
      {"sunday", "Weather forecast for Sunday: Partly cloudy with temperatures between 24°C and 27°C"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::get_weather_forecast(c.day), c.forecast) << c.day;
}

TEST(ExampleToolsWeather, ForecastTakesTheDayAsGivenSoAnyOtherTextIsAMissingKey) {
  for (const char* day : {"Monday", "MONDAY", " monday", "", "someday"}) {
    try {
      tools::get_weather_forecast(day);
      ADD_FAILURE() << "no error for '" << day << "'";
    } catch (const rt::KeyError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(day) + "'");
    }
  }
}

TEST(ExampleToolsWeather, ForecastDocumentationTextIsTheFunctionsOwnWithItsTrailingIndent) {
  EXPECT_EQ(tools::GET_WEATHER_FORECAST_DOC,
            "Get the weather forecast for a specific day of the week.\n"
            "\n"
            "    Args:\n"
            "        day: The day of the week (monday, tuesday, wednesday, etc.)\n"
            "\n"
            "    Returns:\n"
            "        str: A weather forecast message including conditions and temperature.\n"
            "    ");
}

TEST(ExampleToolsWeather, ForecastSchemaOffersTheSevenDaysAndRefusesAnyOther) {
  const ornil::lc::ToolSchema& schema = tools::get_weather_forecast_schema();
  const rt::Map json = schema.json_schema();
  EXPECT_EQ(rt::Value(json.at("required")), rt::Value::list({"day"}));
  const rt::Value day = json.at("properties").at("day");
  EXPECT_EQ(day.get("type"), rt::Value("string"));
  EXPECT_EQ(day.get("enum"),
            rt::Value::list({"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}));

  EXPECT_EQ(schema.validate(rt::Map{{"day", "friday"}}).at("day"), rt::Value("friday"));
  for (const rt::Value& bad : {rt::Value("Monday"), rt::Value(1), rt::Value()}) {
    rt::Map args;
    if (!bad.is_null()) args.set("day", bad);
    EXPECT_THROW(schema.validate(args), rt::ValidationError) << bad.repr();
  }
}

TEST(ExampleToolsWeather, ForecastFunctionOfTheKitIsOneObjectThatRunsTheForecast) {
  const auto& function = tools::get_weather_forecast_function();
  EXPECT_EQ(function.get(), tools::get_weather_forecast_function().get());
  EXPECT_EQ(function->name, "get_weather_forecast");
  EXPECT_EQ(function->doc, tools::GET_WEATHER_FORECAST_DOC);
  EXPECT_EQ(rt::Value(function->parameters), rt::Value(tools::get_weather_forecast_schema().json_schema()));
  EXPECT_EQ(rt::run(function->body(rt::Map{{"day", "sunday"}}, nullptr)),
            rt::Value(tools::get_weather_forecast("sunday")));
  EXPECT_THROW(rt::run(function->body(rt::Map{{"day", "Sunday"}}, nullptr)), rt::KeyError);
  EXPECT_THROW(rt::run(function->body(rt::Map{{"day", 3}}, nullptr)), rt::TypeError);
}

}  // namespace
