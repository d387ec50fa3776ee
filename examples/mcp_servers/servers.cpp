/*
 * Builds the example MCP servers, each with a single tool. The weather factories share one helper
 * and differ only in the tool name they pass; the name and time factories share another, which
 * wraps a plain function returning text. Handlers run when a client calls the tool, so a name or a
 * time is produced afresh for each call and not when the server is built.
 */
#include "examples/mcp_servers/servers.hpp"

#include "examples/tools/weather_forecast_tool.hpp"
#include "runtime/text/random.hpp"
#include "runtime/time/datetime.hpp"

namespace ornil_agents::examples::mcp_servers {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;

namespace {

// The servers' own version; clients see it beside the name.
constexpr const char* SERVER_VERSION = "1.0.0";

std::shared_ptr<mcp::McpServer> server_named(std::string_view name) {
  mcp::Implementation info;
  info.name = std::string(name);
  info.version = SERVER_VERSION;
  return std::make_shared<mcp::McpServer>(std::move(info));
}

std::shared_ptr<mcp::McpServer> weather_server(std::string_view tool_name) {
  auto server = server_named(WEATHER_SERVER_NAME);
  mcp::Tool tool;
  tool.name = std::string(tool_name);
  tool.description = std::string(tools::GET_WEATHER_FORECAST_DOC);
  tool.input_schema = tools::get_weather_forecast_schema().json_schema();
  server->add_tool(std::move(tool), [](rt::Map arguments) -> rt::Awaitable<mcp::ToolReturn> {
    // ValidationError naming the argument; the server answers it as an isError result.
    const rt::Map checked = tools::get_weather_forecast_schema().validate(arguments);
    // validate throws for a missing or unknown day, so this line runs only with a day that at()
    // finds and the forecast knows.
    co_return rt::Value(tools::get_weather_forecast(checked.at("day").as_text()));
  });
  return server;
}

// Wraps a finished value as an awaitable. The value is a parameter and so lives in the coroutine's
// frame; the calling lambda stays an ordinary function, and its captured pointer is used before
// the awaitable is returned.
rt::Awaitable<mcp::ToolReturn> ready(rt::Value value) { co_return value; }

// A tool without arguments ({"type": "object"}: any it is given are ignored).
std::shared_ptr<mcp::McpServer> no_argument_server(std::string_view server_name, std::string_view tool_name,
                                                   std::string_view description, std::string (*answer)()) {
  auto server = server_named(server_name);
  mcp::Tool tool;
  tool.name = std::string(tool_name);
  tool.description = std::string(description);
  server->add_tool(std::move(tool), [answer](rt::Map) { return ready(rt::Value(answer())); });
  return server;
}

}  // namespace

std::string random_name_generator() { return std::string(rt::random::choice(NAME_LIST)); }

std::string time_tool() { return "Current time: " + rt::strftime(rt::local_now(), "%Y-%m-%d %H:%M:%S"); }

std::shared_ptr<mcp::McpServer> make_mcp_server_http() { return weather_server(WEATHER_TOOL); }
std::shared_ptr<mcp::McpServer> make_mcp_server_sse() { return weather_server(WEATHER_TOOL_SPACED); }
std::shared_ptr<mcp::McpServer> make_mcp_server_stdio() { return weather_server(WEATHER_TOOL); }

std::shared_ptr<mcp::McpServer> make_mcp_name() {
  return no_argument_server(NAME_SERVER_NAME, NAME_TOOL, NAME_TOOL_DOC, random_name_generator);
}

std::shared_ptr<mcp::McpServer> make_mcp_time() {
  return no_argument_server(TIME_SERVER_NAME, TIME_TOOL, TIME_TOOL_DOC, time_tool);
}

}  // namespace ornil_agents::examples::mcp_servers
