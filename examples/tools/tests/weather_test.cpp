// The weather tools: the city weather of the chat-layer tool and of the agent kit's function, and
// the weekday forecast the MCP servers publish.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/adk_weather_tool.hpp"
#include "examples/tools/langchain_weather_tool.hpp"
#include "examples/tools/weather_forecast_tool.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace tools = ornil_agents::examples::tools;
namespace lcw = tools::langchain_weather_tool;
namespace adkw = tools::adk_weather_tool;

// Fixture for the three weather modules. capture holds the records logged while a test runs, and
// lines() picks out those of one module as short strings. Members are built in declaration order,
// so manager exists before capture and outlives it.
class ExampleToolsWeather : public ::testing::Test {
 protected:
  // "<LEVEL> <message>" of the records of one module's logger.
  std::vector<std::string> lines(const std::string& module) {
    std::vector<std::string> out;
    // The full logger name must match, so records from other loggers can't upset an exact
    // comparison. For the module "adk_weather_tool" that is
    // "ornil_agents.examples.tools.adk_weather_tool".
    for (const auto& r : capture.handler().records())
      if (r.name == "ornil_agents.examples.tools." + module)
        out.push_back(r.levelname + " " + r.get_message());
    return out;
  }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

// Checks the answer and the log line together. Outer blanks and letter case do not matter for a
// known city, so "\tJakarta\n" finds Jakarta, while "NewYork" lacks the inner blank and finds
// nothing.
TEST_F(ExampleToolsWeather, CityIsTrimmedAndTitleCasedBeforeTheLookUp) {
  struct Case {
    const char* city;
    const char* answer;
    const char* line;
  };
  const std::vector<Case> cases = {
      {" tokyo ", "25°C, Clear skies", "INFO Found weather for Tokyo: 25°C, Clear skies"},
      {"new york", "22°C, Sunny", "INFO Found weather for New York: 22°C, Sunny"},
      {"NEW YORK", "22°C, Sunny", "INFO Found weather for New York: 22°C, Sunny"},
      {"\tJakarta\n", "32°C, Partly cloudy with high humidity",
       "INFO Found weather for Jakarta: 32°C, Partly cloudy with high humidity"},
      // Not in this tool's table, and told as given, trailing blank included.
      {"Sydney", "Weather data not available for Sydney", "WARNING Weather data not available for Sydney"},
      {"paris ", "Weather data not available for paris ", "WARNING Weather data not available for paris "},
      {"NewYork", "Weather data not available for NewYork", "WARNING Weather data not available for NewYork"},
  };
  for (const Case& c : cases) {
    // Without the clear, records of earlier cases would stay in the capture and the one-line
    // comparison below would fail from the second case on.
    capture.handler().clear();
    EXPECT_EQ(lcw::city_weather(c.city), c.answer) << c.city;
    EXPECT_EQ(lines("langchain_weather_tool"), std::vector<std::string>{c.line}) << c.city;
  }
}

TEST_F(ExampleToolsWeather, ToolIsOneObjectNamedAfterTheFunctionWithItsDocumentation) {
  const auto& tool = lcw::weather_tool();
  // The accessor is called twice and the raw pointers compared, so a tool rebuilt per call would
  // fail here even with equal fields.
  EXPECT_EQ(tool.get(), lcw::weather_tool().get());
  EXPECT_EQ(tool->name, "weather_tool");
  EXPECT_EQ(tool->description,
            "Gets the weather for a specified city.\n\n    Args:\n        city: The name of the city to get "
            "weather "
            "for.\n\n    Returns:\n        A string describing the weather conditions.\n    ");
  const rt::Map schema = tool->args_schema.json_schema();
  EXPECT_EQ(rt::Value(schema.at("required")), rt::Value::list({"city"}));
  EXPECT_FALSE(schema.at("properties").at("city").as_map().contains("description"));
  EXPECT_EQ(rt::run(tool->ainvoke(rt::Map{{"city", "london"}})), rt::Value("18°C, Light rain"));
  // Two refusals: city left out, then city as the number 5, which is not turned into text.
  EXPECT_THROW(rt::run(tool->ainvoke(rt::make_map())), rt::ValidationError);
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"city", 5}})), rt::ValidationError);
}

// The answer's location is the normalised part before the comma, while the message and the warning
// quote the input whole: "paris, France" gives the location "Paris" and a message about "paris,
// France".
TEST_F(ExampleToolsWeather, LocationBeforeItsFirstCommaNamesTheCity) {
  const rt::Value jakarta = rt::Value::map(
      {{"temperature", "32°C"}, {"conditions", "Partly cloudy with high humidity"}, {"humidity", "78%"}});
  const rt::Value unknown = rt::Value::map(
      {{"temperature", "Unknown"}, {"conditions", "No data available"}, {"humidity", "Unknown"}});
  struct Case {
    rt::Value location;
    rt::Value answer;
    const char* line;
  };
  // The empty string is a case of its own: it raises nothing and takes the unknown-city path with
  // an empty location. "münchen" shows that the normalising copes with letters beyond ASCII.
  const std::vector<Case> cases = {
      {"Jakarta, Indonesia", rt::Value::map({{"location", "Jakarta"}, {"weather", jakarta}}),
       "INFO Found weather for Jakarta: {'temperature': '32°C', 'conditions': 'Partly cloudy with high "
       "humidity', "
       "'humidity': '78%'}"},
      {"sydney",
       rt::Value::map(
           {{"location", "Sydney"},
            {"weather",
             rt::Value::map({{"temperature", "24°C"}, {"conditions", "Clear"}, {"humidity", "70%"}})}}),
       "INFO Found weather for Sydney: {'temperature': '24°C', 'conditions': 'Clear', 'humidity': '70%'}"},
      {"paris, France",
       rt::Value::map({{"location", "Paris"},
                       {"weather", unknown},
                       {"message", "Weather data not available for paris, France"}}),
       "WARNING Weather data not available for paris, France"},
      {"",
       rt::Value::map(
           {{"location", ""}, {"weather", unknown}, {"message", "Weather data not available for "}}),
       "WARNING Weather data not available for "},
      {"münchen, ÉTAT",
       rt::Value::map({{"location", "München"},
                       {"weather", unknown},
                       {"message", "Weather data not available for münchen, ÉTAT"}}),
       "WARNING Weather data not available for münchen, ÉTAT"},
  };
  for (const Case& c : cases) {
    capture.handler().clear();
    const rt::Value answer = adkw::get_weather(c.location);
    EXPECT_EQ(answer, c.answer) << c.location.repr();
    // Key order counts as well: keys() is compared as a sequence, so a reordered answer fails even
    // if the maps compare equal.
    EXPECT_EQ(answer.as_map().keys(), c.answer.as_map().keys()) << c.location.repr();
    EXPECT_EQ(answer.at("weather").as_map().keys(),
              (std::vector<std::string>{"temperature", "conditions", "humidity"}));
    EXPECT_EQ(lines("adk_weather_tool"), std::vector<std::string>{c.line}) << c.location.repr();
  }
  // Every answer is new: changing one leaves the next alone.
  adkw::get_weather("Tokyo").at("weather").as_map().set("temperature", "-");
  // Tokyo is read again after the change above; a table entry shared between answers would show
  // "-" here instead of "25°C".
  EXPECT_EQ(adkw::get_weather("Tokyo").at("weather").get("temperature"), rt::Value("25°C"));
}

// A number, null and a list each come back as an answer instead of an exception. That answer has
// its own shape, with error between location and weather.
TEST_F(ExampleToolsWeather, AnythingButTextGivesTheErrorMappingAndNothingEscapes) {
  const rt::Value error_weather = rt::Value::map(
      {{"temperature", "Error"}, {"conditions", "Error retrieving data"}, {"humidity", "Error"}});
  for (const rt::Value& location : {rt::Value(42), rt::Value(), rt::Value::list({"Tokyo"})}) {
    capture.handler().clear();
    const rt::Value answer = adkw::get_weather(location);
    EXPECT_EQ(answer.as_map().keys(), (std::vector<std::string>{"location", "error", "weather"}));
    EXPECT_TRUE(answer.at("location") == location) << location.repr();
    const std::string error = answer.at("error").as_text();
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason
    // after the colon is left open.
    EXPECT_EQ(error.rfind("Error getting weather for " + location.str() + ": ", 0), 0u) << error;
    EXPECT_EQ(answer.at("weather"), error_weather);
    // The log line must repeat the answer's error text word for word, which ties the two together
    // beyond the prefix.
    EXPECT_EQ(lines("adk_weather_tool"), std::vector<std::string>{"ERROR " + error});
  }
}

TEST_F(ExampleToolsWeather, FunctionIsOneObjectUnderTwoNames) {
  const auto& function = adkw::get_weather_function();
  EXPECT_EQ(function.get(), adkw::weather_tool().get());
  EXPECT_EQ(function->name, "get_weather");
  EXPECT_EQ(
      function->doc,
      "Gets detailed weather information for a specified location.\n\n    Args:\n        location: The name "
      "of the city to get weather for.\n\n    Returns:\n        A dictionary containing:\n            - "
      "location: The requested location name\n            - weather: A dictionary with temperature, "
      "conditions, and humidity\n    ");
  EXPECT_EQ(rt::Value(function->parameters.at("required")), rt::Value::list({"location"}));
  // The body is run directly with an argument map and a null second argument, so what shows here
  // is the body's own handling.
  EXPECT_EQ(rt::run(function->body(rt::Map{{"location", "Tokyo"}}, nullptr)).get("location"),
            rt::Value("Tokyo"));
  EXPECT_TRUE(rt::run(function->body(rt::Map{}, nullptr)).contains("error"));
}

// Only the first letter of a condition is raised, as "partly cloudy" becoming "Partly cloudy"
// shows. All seven days are spelled out here, so a change to the table must be made in this list
// too.
TEST_F(ExampleToolsWeather, ForecastOfEachDayCapitalisesTheDayAndTheCondition) {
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

TEST_F(ExampleToolsWeather, ForecastTakesTheDayAsGivenSoAnyOtherTextIsAMissingKey) {
  for (const char* day : {"Monday", "MONDAY", " monday", "", "someday"}) {
    try {
      tools::get_weather_forecast(day);
      // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
      // days are still tried.
      ADD_FAILURE() << "no error for '" << day << "'";
    } catch (const rt::KeyError& e) {
      // The key comes back in single quotes: " monday" gives "' monday'" with its blank kept, and
      // the empty day gives two quotes with nothing between.
      EXPECT_EQ(std::string(e.what()), "'" + std::string(day) + "'");
    }
  }
}

// The text is compared down to the four spaces of its last line, so re-indenting the raw string in
// the header breaks this test.
TEST_F(ExampleToolsWeather, ForecastDocumentationTextIsTheFunctionsOwnWithItsTrailingIndent) {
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

TEST_F(ExampleToolsWeather, ForecastSchemaOffersTheSevenDaysAndRefusesAnyOther) {
  const ornil::lc::ToolSchema& schema = tools::get_weather_forecast_schema();
  const rt::Map json = schema.json_schema();
  EXPECT_EQ(rt::Value(json.at("required")), rt::Value::list({"day"}));
  const rt::Value day = json.at("properties").at("day");
  EXPECT_EQ(day.get("type"), rt::Value("string"));
  EXPECT_EQ(day.get("enum"),
            rt::Value::list({"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}));

  EXPECT_EQ(schema.validate(rt::Map{{"day", "friday"}}).at("day"), rt::Value("friday"));
  // Null here means that day is left out, not that null is passed: args stays empty for it. The
  // three cases are thus a wrong letter case, a wrong type and a missing argument.
  for (const rt::Value& bad : {rt::Value("Monday"), rt::Value(1), rt::Value()}) {
    rt::Map args;
    if (!bad.is_null()) args.set("day", bad);
    EXPECT_THROW(schema.validate(args), rt::ValidationError) << bad.repr();
  }
}

TEST_F(ExampleToolsWeather, ForecastFunctionOfTheKitIsOneObjectThatRunsTheForecast) {
  const auto& function = tools::get_weather_forecast_function();
  EXPECT_EQ(function.get(), tools::get_weather_forecast_function().get());
  EXPECT_EQ(function->name, "get_weather_forecast");
  EXPECT_EQ(function->doc, tools::GET_WEATHER_FORECAST_DOC);
  EXPECT_EQ(rt::Value(function->parameters), rt::Value(tools::get_weather_forecast_schema().json_schema()));
  EXPECT_EQ(rt::run(function->body(rt::Map{{"day", "sunday"}}, nullptr)),
            rt::Value(tools::get_weather_forecast("sunday")));
  // The body does not apply the schema itself: a wrong letter case surfaces as the look-up's
  // KeyError and a number as a TypeError, not as ValidationError.
  EXPECT_THROW(rt::run(function->body(rt::Map{{"day", "Sunday"}}, nullptr)), rt::KeyError);
  EXPECT_THROW(rt::run(function->body(rt::Map{{"day", 3}}, nullptr)), rt::TypeError);
}

}  // namespace
