// The example MCP servers: one factory per server, each a server with its one tool, ready for
// ornil::mcp::run_server or any transport of platform/mcp. Building one serves nothing; the
// programs of this folder (mcp_server_http, mcp_server_sse, mcp_server_stdio, mcp_name, mcp_time)
// each serve one.
//
//   std::shared_ptr<ornil::mcp::McpServer> server = make_mcp_time();
//   ornil::mcp::run_server(server, ornil::mcp::ServerTransport::stdio);
//
// The three weather servers publish the example tools' get_weather_forecast with its documentation
// text and its argument schema, and check every call against that schema before the function
// runs: a missing, mistyped or unknown day is an isError result naming the argument, never a
// crash. The names and time tools take no arguments and ignore any they are given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mcp/server/server.hpp"

namespace ornil_agents::examples::mcp_servers {

inline constexpr std::string_view WEATHER_SERVER_NAME = "Weather_Forecast";
inline constexpr std::string_view NAME_SERVER_NAME = "Random Name Generator";
inline constexpr std::string_view TIME_SERVER_NAME = "Time";

// The tool names: the weather function's own name, and the SSE server's spaced one.
inline constexpr std::string_view WEATHER_TOOL = "get_weather_forecast";
inline constexpr std::string_view WEATHER_TOOL_SPACED = "get weather forecast";
inline constexpr std::string_view NAME_TOOL = "random_name_generator";
inline constexpr std::string_view TIME_TOOL = "time";

inline constexpr std::string_view NAME_TOOL_DOC = "Generate random name.";
inline constexpr std::string_view TIME_TOOL_DOC = "Return the current time with format YYYY-MM-DD HH:MM:SS.";

// The port the names server listens on unless told otherwise; the HTTP and SSE weather servers
// take the server library's 8000.
inline constexpr std::uint16_t NAME_SERVER_PORT = 8123;

// The names random_name_generator chooses from.
inline constexpr std::array<std::string_view, 10> NAME_LIST{
    "Alice Johnson", "Bruno Costa",  "Chen Wei",  "Dana Okafor", "Elif Demir",
    "Farah Haddad",  "Gustavo Lima", "Hana Sato", "Ivan Petrov", "Julia Novak",
};

// One name of NAME_LIST, chosen uniformly by the process-wide generator (never seeded here, so
// every run draws afresh).
std::string random_name_generator();

// "Current time: " and the local time as "%Y-%m-%d %H:%M:%S", read through rt::clock.
std::string time_tool();

// "Weather_Forecast" with get_weather_forecast, served over streamable HTTP by mcp_server_http.
std::shared_ptr<ornil::mcp::McpServer> make_mcp_server_http();
// "Weather_Forecast" with the same function under the name "get weather forecast" (spaces kept),
// served over SSE by mcp_server_sse.
std::shared_ptr<ornil::mcp::McpServer> make_mcp_server_sse();
// "Weather_Forecast" with get_weather_forecast, served over stdio by mcp_server_stdio.
std::shared_ptr<ornil::mcp::McpServer> make_mcp_server_stdio();
// "Random Name Generator" with random_name_generator, served over SSE by mcp_name.
std::shared_ptr<ornil::mcp::McpServer> make_mcp_name();
// "Time" with the tool "time", served over stdio by mcp_time.
std::shared_ptr<ornil::mcp::McpServer> make_mcp_time();

}  // namespace ornil_agents::examples::mcp_servers
