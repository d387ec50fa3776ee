// mcp_server_stdio: the weekday weather forecast (get_weather_forecast) over stdio, for a client that
// spawns it.
#include "examples/mcp_servers/server_program.hpp"
#include "examples/mcp_servers/servers.hpp"

namespace servers = ornil_agents::examples::mcp_servers;

int main(int argc, char** argv) {
  return servers::run_server_program({"mcp_server_stdio", "Weather Forecast MCP by STDIO.",
                                      servers::make_mcp_server_stdio, ornil::mcp::ServerTransport::stdio},
                                     argc, argv);
}
