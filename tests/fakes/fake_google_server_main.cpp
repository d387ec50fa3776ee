// fake_google_server: the scripted server in the Google generative-language format as a program,
// for the agent kit's examples run offline.
//
//   fake_google_server --port 0 --script replies.json
//
// Prints "listening on http://HOST:PORT" once it serves (the base URL the kit's credentials take),
// and runs until SIGINT or SIGTERM.
#include "tests/fakes/fake_google_server.hpp"
#include "tests/fakes/scripted_server_main.hpp"

int main(int argc, char** argv) {
  return ornil::fakes::scripted_server_main<ornil::fakes::FakeGoogleServer>(
      argc, argv, "Scripted model server in the Google generative-language format", "fake_google_server");
}
