// fake_memory_server: the hosted memory service stand-in as a program, for examples run offline.
//
//   fake_memory_server --port 0 --api-key test-key --seed memories.json
//
// The seed file is a JSON list of memories as FakeMemoryServer::seed takes them ("memory",
// "user_id", "created_at", ...). Prints "listening on http://HOST:PORT" once it serves, and runs
// until SIGINT or SIGTERM.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/serve_program.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Hosted memory service stand-in, optionally seeded with memories"};
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string api_key = "test-key";
  std::string seed_file;
  app.add_option("--host", host, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--api-key", api_key, "the key every request must carry as 'Authorization: Token KEY'")
      ->capture_default_str();
  app.add_option("--seed", seed_file, "JSON file: a list of memories stored before serving")
      ->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  try {
    boost::asio::io_context io;
    ornil::rt::HttpServerOptions options;
    options.host = host;
    options.port = port;
    ornil::fakes::FakeMemoryServer server(io.get_executor(), options);
    server.require_api_key(api_key);
    if (!seed_file.empty()) server.seed_file(seed_file);
    ornil::fakes::serve_until_signalled(io, server);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_memory_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
