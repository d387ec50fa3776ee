/*
 * Runs one example MCP server on behalf of its main: reads the command line, settles the listening
 * address, then serves until the server ends. Parsing comes first and can finish the program by
 * itself, as --help does. The rest runs inside common::run_program, whose result becomes the exit
 * status. Over stdio there are no address options, and control goes straight on to the server.
 */
#include "examples/mcp_servers/server_program.hpp"

#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "examples/common/bind_address.hpp"
#include "examples/common/program.hpp"
#include "runtime/http/origin.hpp"
#include "runtime/http/url.hpp"

namespace ornil_agents::examples::mcp_servers {

namespace rt = ornil::rt;
namespace mcp = ornil::mcp;
namespace common = ornil_agents::examples::common;

int run_server_program(const ServerProgram& program, int argc, char** argv) {
  CLI::App app{std::string(program.description)};
  mcp::ServerRunOptions options;
  options.http.port = program.default_port;
  std::string given_host = options.http.host;  // as the reader wrote it; the URL line shows it so
  const bool over_http = program.transport != mcp::ServerTransport::stdio;
  if (over_http) {
    app.add_option("--host", given_host,
                   "address or host name to listen on; another than loopback opens the server to other "
                   "machines, and nothing authenticates its callers")
        ->capture_default_str();
    app.add_option("--port", options.http.port, "port to listen on (0: any free port)")
        ->capture_default_str();
  }
  if (std::optional<int> done = common::parse_command_line(app, argc, argv, program.name)) return *done;

  return common::run_program(program.name, [&] {
    if (over_http) options.http.host = common::bind_address(given_host);
    // Judged on the resolved address, not the typed one, so "localhost" brings no warning when it
    // resolves to loopback.
    if (over_http && !rt::host_is_loopback(options.http.host))
      std::cerr << program.name << ": warning: listening on " << given_host
                << ", which other machines may reach; nothing authenticates the callers" << std::endl;
    const std::string path =
        program.transport == mcp::ServerTransport::sse ? options.sse.sse_path : options.streamable_http.path;
    // With --port 0 the real port is known only once bound, so the URL is printed from this
    // callback.
    options.on_listening = [&given_host, &path](std::uint16_t port) {
      std::cout << "listening on " << rt::http_origin(given_host, port) << path << std::endl;
    };
    mcp::run_server(program.make(), program.transport, options);
    return 0;
  });
}

}  // namespace ornil_agents::examples::mcp_servers
