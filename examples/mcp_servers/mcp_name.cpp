// mcp_name: a random personal name (random_name_generator) over SSE, at http://127.0.0.1:8123/sse
// unless --host or --port say otherwise.
#include "examples/mcp_servers/server_program.hpp"
#include "examples/mcp_servers/servers.hpp"

namespace servers = ornil_agents::examples::mcp_servers;

int main(int argc, char** argv) {
  return servers::run_server_program(
      {"mcp_name", "Random Name Generator MCP Tool by SSE.", servers::make_mcp_name,
       ornil::mcp::ServerTransport::sse, servers::NAME_SERVER_PORT},
      argc, argv);
}
