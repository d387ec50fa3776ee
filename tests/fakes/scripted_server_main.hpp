// The whole program of a scripted model server stand-in, one wire format each (fake_model_server,
// fake_google_server):
//
//   int main(int argc, char** argv) {
//     return scripted_server_main<FakeModelServer>(argc, argv, "Scripted OpenAI-compatible model server",
//                                                  "fake_model_server");
//   }
//
// Options --host (127.0.0.1), --port (0: any free port) and --script (a JSON file of reply rules,
// fake_model_script.hpp); prints "listening on <base URL>" and serves until SIGINT or SIGTERM. A
// bad command line is CLI11's report and status; a script that cannot be read, or a server that
// cannot start, is "<program>: <error>" and 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/http/server.hpp"
#include "tests/fakes/fake_model_script.hpp"
#include "tests/fakes/serve_program.hpp"

namespace ornil::fakes {

template <class Server>
int scripted_server_main(int argc, char** argv, const char* about, const char* program) {
  CLI::App app{about};
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string script_file;
  app.add_option("--host", host, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "port to listen on (0: any free port)")->capture_default_str();
  app.add_option("--script", script_file, "JSON file of reply rules")->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  try {
    boost::asio::io_context io;
    rt::HttpServerOptions options;
    options.host = host;
    options.port = port;
    Server server(io.get_executor(), options);
    if (!script_file.empty()) server.set_script(Script::from_file(script_file));
    serve_until_signalled(io, server);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  return 0;
}

}  // namespace ornil::fakes
