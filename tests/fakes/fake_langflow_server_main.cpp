// fake_langflow_server: the Langflow server stand-in as a program, for examples run offline.
//
//   fake_langflow_server --host 127.0.0.1 --port 0 --api-key secret --flows flows.json
//
// Every flow echoes its input; with --flows, the file's flows are the server's, answering by their
// rules (FakeLangflowServer::set_scripted_flows). Prints "listening on http://HOST:PORT" once it
// serves, and runs until SIGINT or SIGTERM; a flow file it cannot use is one line and exit 1.
#include <string>

#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/fake_program.hpp"

int main(int argc, char** argv) {
  namespace fakes = ornil::fakes;
  fakes::FakeProgram program(
      "fake_langflow_server",
      "Langflow server stand-in whose flows echo their input, or answer as a flow file says");
  std::string api_key;
  std::string flows_file;
  program.app.add_option("--api-key", api_key, "the x-api-key every request must carry (none: any)");
  program.app
      .add_option("--flows", flows_file, "JSON file: the server's flows, with the rules they answer by")
      ->check(CLI::ExistingFile);
  CLI11_PARSE(program.app, argc, argv);
  return program.serve<fakes::FakeLangflowServer>([&](fakes::FakeLangflowServer& server) {
    if (!api_key.empty()) server.require_api_key(api_key);
    if (!flows_file.empty()) server.set_flows_file(flows_file);
  });
}
