/*
 * Defines two tools that answer from one fixed table of cities. Each takes the city's name from
 * its arguments, looks it up without regard to case and returns a sentence. An unknown city is
 * answered with a sentence too, listing the known ones, so the model can read it and try again.
 */
#include "examples/demo/demo_tools.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include <date/date.h>

#include "platform/chat/structured_tool.hpp"
#include "runtime/time/datetime.hpp"
#include "runtime/time/timezone.hpp"

namespace demo {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

struct City {
  std::string name;
  std::string weather;
  std::string zone;
};

// Keyed by the city's name in lower case.
const std::map<std::string, City>& cities() {
  // Built on the first call and kept until the program ends, so pointers into it stay valid.
  static const std::map<std::string, City> table = {
      {"paris", {"Paris", "Sunny, 22°C", "Europe/Paris"}},
      {"london", {"London", "Cloudy, 17°C", "Europe/London"}},
      {"new york", {"New York", "Rainy, 15°C", "America/New_York"}},
      {"tokyo", {"Tokyo", "Clear, 26°C", "Asia/Tokyo"}},
      {"sydney", {"Sydney", "Windy, 19°C", "Australia/Sydney"}},
  };
  return table;
}

// Takes its own copy of the name to lower it in place: "PARIS" finds "paris", while " paris" finds
// nothing, as spaces are kept. The lambda takes unsigned char because tolower is undefined for
// negative values, which bytes of non-ASCII text can be. Returns null for an unknown city.
const City* find_city(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  auto found = cities().find(name);
  return found == cities().end() ? nullptr : &found->second;
}

// Follows the map's key order, not the order written in the table: "London, New York, Paris,
// Sydney, Tokyo".
std::string known_cities() {
  std::string out;
  for (const auto& [key, city] : cities()) out += (out.empty() ? "" : ", ") + city.name;
  return out;
}

// Both tools read the argument back under the key "city", so renaming the field here means
// changing them as well.
lc::ToolSchema city_schema(std::string name) {
  return lc::ToolSchema::Builder(std::move(name))
      .field("city", lc::arg_string("the name of the city"), true)
      .build();
}

}  // namespace

lc::ToolPtr get_weather_tool() {
  return lc::StructuredTool::from_function(
      "get_weather", "Gives the current weather of a city.", city_schema("get_weather"),
      [](const rt::Map& args) {
        const std::string asked = args.at("city").as_text();
        if (const City* city = find_city(asked)) return rt::Value(city->weather + " in " + city->name + ".");
        return rt::Value("No weather report for " + asked + "; known cities: " + known_cities() + ".");
      });
}

lc::ToolPtr get_local_time_tool() {
  return lc::StructuredTool::from_function(
      "get_local_time", "Gives the current local time of a city.", city_schema("get_local_time"),
      [](const rt::Map& args) {
        const std::string asked = args.at("city").as_text();
        const City* city = find_city(asked);
        if (!city)
          return rt::Value("No time zone known for " + asked + "; known cities: " + known_cities() + ".");
        // The current instant is shown in the city's zone: 12:05 UTC on a Monday gives "It is
        // 21:05 (Monday) in Tokyo."
        const rt::DateTime now = rt::zoned_datetime(rt::utc_now().instant(), rt::TimeZone::find(city->zone));
        return rt::Value("It is " + date::format("%H:%M (%A)", now.local) + " in " + city->name + ".");
      });
}

std::vector<lc::ToolPtr> demo_tools() { return {get_weather_tool(), get_local_time_tool()}; }

}  // namespace demo
