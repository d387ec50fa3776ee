// The demo agent's tools: the weather of a few cities from a fixed table, and a city's local time.
#pragma once

#include <vector>

#include "platform/chat/base_tool.hpp"

namespace demo {

// get_weather(city): "Sunny, 22°C in Paris." for a city of the table, else that it is unknown.
ornil::lc::ToolPtr get_weather_tool();
// get_local_time(city): "It is 14:05 (Monday) in Paris." in the city's time zone.
ornil::lc::ToolPtr get_local_time_tool();

std::vector<ornil::lc::ToolPtr> demo_tools();

}  // namespace demo
