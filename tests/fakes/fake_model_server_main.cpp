// fake_model_server: the scripted OpenAI-compatible model server as a program, for demos run offline.
//
//   fake_model_server --port 8099 --script replies.json
//
// Prints "listening on http://HOST:PORT/v1" once it serves, and runs until SIGINT or SIGTERM.
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/scripted_server_main.hpp"

int main(int argc, char** argv) {
  return ornil::fakes::scripted_server_main<ornil::fakes::FakeModelServer>(
      argc, argv, "Scripted OpenAI-compatible model server", "fake_model_server");
}
