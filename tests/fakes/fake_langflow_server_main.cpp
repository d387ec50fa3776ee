// fake_langflow_server: the Langflow server stand-in as a program, for examples run offline.
//
//   fake_langflow_server --host 127.0.0.1 --port 0 --api-key secret
//
// Every flow echoes its input. Prints "listening on http://HOST:PORT" once it serves, and runs until
// SIGINT or SIGTERM.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/serve_program.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Langflow server stand-in whose flows echo their input"};
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string api_key;
  app.add_option("--host", host, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--api-key", api_key, "the x-api-key every request must carry (none: any)");
  CLI11_PARSE(app, argc, argv);

  try {
    boost::asio::io_context io;
    ornil::rt::HttpServerOptions options;
    options.host = host;
    options.port = port;
    ornil::fakes::FakeLangflowServer server(io.get_executor(), options);
    if (!api_key.empty()) server.require_api_key(api_key);
    ornil::fakes::serve_until_signalled(io, server);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_langflow_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
