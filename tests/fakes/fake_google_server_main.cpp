// fake_google_server: the scripted server in the Google generative-language format as a program,
// for the agent kit's examples run offline.
//
//   fake_google_server --port 0 --script replies.json
//
// Prints "listening on http://HOST:PORT" once it serves (the base URL the kit's credentials take),
// and runs until SIGINT or SIGTERM.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/serve_program.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Scripted model server in the Google generative-language format"};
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
    ornil::fakes::FakeGoogleServer server(io.get_executor(), options);
    if (!script_file.empty()) server.set_script(ornil::fakes::Script::from_file(script_file));
    ornil::fakes::serve_until_signalled(io, server);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_google_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
