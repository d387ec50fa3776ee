// fake_model_server: the scripted OpenAI-compatible model server as a program, for demos run offline.
//
//   fake_model_server --port 8099 --script replies.json
//
// Prints "listening on http://HOST:PORT/v1" once it serves, and runs until SIGINT or SIGTERM.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/serve_program.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Scripted OpenAI-compatible model server"};
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string script_file;
  app.add_option("--host", host, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--script", script_file, "JSON file of reply rules")->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  try {
    boost::asio::io_context io;
    ornil::rt::HttpServerOptions options;
    options.host = host;
    options.port = port;
    ornil::fakes::FakeModelServer server(io.get_executor(), options);
    if (!script_file.empty()) server.set_script(ornil::fakes::Script::from_file(script_file));
    ornil::fakes::serve_until_signalled(io, server);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_model_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
