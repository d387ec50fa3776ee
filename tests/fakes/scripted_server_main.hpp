// The whole program of a scripted model server stand-in, one wire format each (fake_model_server,
// fake_google_server):
//
//   int main(int argc, char** argv) {
//     return scripted_server_main<FakeModelServer>(argc, argv, "Scripted OpenAI-compatible model server",
//                                                  "fake_model_server");
//   }
//
// A FakeProgram (fake_program.hpp: --host, --port, "listening on <base URL>", served until SIGINT
// or SIGTERM) with --script, a JSON file of reply rules (fake_model_script.hpp). A bad command line
// is CLI11's report and status; a script that cannot be read, or a server that cannot start, is
// "<program>: <error>" and 1.
#pragma once

#include <string>

#include "tests/fakes/fake_model_script.hpp"
#include "tests/fakes/fake_program.hpp"

namespace ornil::fakes {

template <class Server>
int scripted_server_main(int argc, char** argv, const char* about, const char* name) {
  FakeProgram program(name, about);
  std::string script_file;
  program.app.add_option("--script", script_file, "JSON file of reply rules")->check(CLI::ExistingFile);
  CLI11_PARSE(program.app, argc, argv);
  return program.serve<Server>([&](Server& server) {
    if (!script_file.empty()) server.set_script(Script::from_file(script_file));
  });
}

}  // namespace ornil::fakes
