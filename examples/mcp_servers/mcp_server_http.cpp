// mcp_server_http: the weekday weather forecast (get_weather_forecast) over streamable HTTP, at
// http://127.0.0.1:8000/mcp unless --host or --port say otherwise.
#include "examples/mcp_servers/server_program.hpp"
#include "examples/mcp_servers/servers.hpp"

namespace servers = ornil_agents::examples::mcp_servers;

int main(int argc, char** argv) {
  return servers::run_server_program(
      {"mcp_server_http", "Weather Forecast MCP Tool by Streamable HTTP.", servers::make_mcp_server_http,
       ornil::mcp::ServerTransport::streamable_http},
      argc, argv);
}
