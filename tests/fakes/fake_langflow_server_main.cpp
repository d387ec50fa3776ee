// fake_langflow_server: the Langflow server stand-in as a program, for examples run offline.
//
//   fake_langflow_server --host 127.0.0.1 --port 0 --api-key secret
//
// Every flow echoes its input. Prints "listening on http://HOST:PORT" once it serves, and runs until
// SIGINT or SIGTERM.
#include <string>

#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/fake_program.hpp"

int main(int argc, char** argv) {
  namespace fakes = ornil::fakes;
  fakes::FakeProgram program("fake_langflow_server", "Langflow server stand-in whose flows echo their input");
  std::string api_key;
  program.app.add_option("--api-key", api_key, "the x-api-key every request must carry (none: any)");
  CLI11_PARSE(program.app, argc, argv);
  return program.serve<fakes::FakeLangflowServer>([&](fakes::FakeLangflowServer& server) {
    if (!api_key.empty()) server.require_api_key(api_key);
  });
}
