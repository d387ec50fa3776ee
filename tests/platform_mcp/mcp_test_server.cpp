// The test tools served by a program of its own, as a spawned stdio server or an HTTP server.
//   mcp_test_server stdio
//   mcp_test_server sse|streamable-http [--json] [--max-body-size N]   (prints the bound port on
//   standard output)
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/mcp/server/server_run.hpp"
#include "tests/platform_mcp/test_server_tools.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s stdio|sse|streamable-http [--json]\n", argv[0]);
    return 2;
  }
  try {
    const ornil::mcp::ServerTransport transport = ornil::mcp::parse_server_transport(argv[1]);
    ornil::mcp::ServerRunOptions options;
    options.http.port = 0;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--json") == 0) options.streamable_http.json_response = true;
      if (std::strcmp(argv[i], "--max-body-size") == 0 && i + 1 < argc)
        options.http.max_body_size = std::stoull(argv[++i]);
    }
    options.on_listening = [](std::uint16_t port) {
      std::printf("%u\n", static_cast<unsigned>(port));
      std::fflush(stdout);
    };
    ornil::mcp::run_server(ornil::testing::make_test_server(), transport, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mcp_test_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
