// How each example MCP server runs as a program: its command line (--help; --host and --port for
// the HTTP transports), the "listening on URL" line once it is bound, and how it ends.
//
//   int main(int argc, char** argv) {
//     return run_server_program({"mcp_time", "Time MCP Tool STDIO.", make_mcp_time,
//                                ornil::mcp::ServerTransport::stdio}, argc, argv);
//   }
//
// Over HTTP (SSE at "/sse" with "/messages/", streamable HTTP at "/mcp") it listens on --host
// (127.0.0.1; an address or a host name such as "localhost", resolved as the A2A servers resolve
// it, bind_address.hpp; beyond loopback a warning line comes first, as nothing authenticates the
// callers) and --port (0: any free port), prints "listening on http://HOST:PORT/PATH" with the
// host as given on standard output once bound and serves until SIGINT or SIGTERM. Over stdio it
// writes nothing but protocol on standard output (log lines go to standard error) and ends at the
// end of its input. Exit status 0 when it ended so, 2 for a command line it refuses or a host that
// names no address, 1 for an error that stopped it (a port that is taken), told in one line
// "<program>: <error>".
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/mcp/server/server.hpp"
#include "platform/mcp/server/server_run.hpp"

namespace ornil_agents::examples::mcp_servers {

struct ServerProgram {
  std::string_view name;         // the program's name, which its error lines begin with
  std::string_view description;  // the first line of --help
  std::shared_ptr<ornil::mcp::McpServer> (*make)();
  ornil::mcp::ServerTransport transport;
  std::uint16_t default_port = 8000;  // over HTTP: the server library's port unless a program has its own
};

int run_server_program(const ServerProgram& program, int argc, char** argv);

}  // namespace ornil_agents::examples::mcp_servers
