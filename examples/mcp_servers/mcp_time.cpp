// mcp_time: the current local time (the tool "time") over stdio, for a client that spawns it.
#include "examples/mcp_servers/server_program.hpp"
#include "examples/mcp_servers/servers.hpp"

namespace servers = ornil_agents::examples::mcp_servers;

int main(int argc, char** argv) {
  return servers::run_server_program(
      {"mcp_time", "Time MCP Tool STDIO.", servers::make_mcp_time, ornil::mcp::ServerTransport::stdio}, argc,
      argv);
}
