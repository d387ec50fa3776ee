// mcp_server_sse: the weekday weather forecast over SSE, at http://127.0.0.1:8000/sse unless --host
// or --port say otherwise; its tool is named "get weather forecast", spaces and all.
#include "examples/mcp_servers/server_program.hpp"
#include "examples/mcp_servers/servers.hpp"

namespace servers = ornil_agents::examples::mcp_servers;

int main(int argc, char** argv) {
  return servers::run_server_program({"mcp_server_sse", "Weather Forecast MCP Tool by SSE.",
                                      servers::make_mcp_server_sse, ornil::mcp::ServerTransport::sse},
                                     argc, argv);
}
