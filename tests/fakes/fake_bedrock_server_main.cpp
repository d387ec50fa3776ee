// fake_bedrock_server: the scripted Bedrock Converse server as a program, for programs run offline.
//
//   fake_bedrock_server --port 0 --script replies.json
//
// Prints "listening on http://HOST:PORT" (the credentials' "base_url") once it serves, and runs until
// SIGINT or SIGTERM. Any key pair signs for it: it checks no signature.
#include <string>

#include "tests/fakes/fake_bedrock_server.hpp"
#include "tests/fakes/fake_program.hpp"

int main(int argc, char** argv) {
  namespace fakes = ornil::fakes;
  fakes::FakeProgram program("fake_bedrock_server", "Scripted Bedrock Converse server");
  std::string script_file;
  program.app.add_option("--script", script_file, "JSON file of reply rules")->check(CLI::ExistingFile);
  CLI11_PARSE(program.app, argc, argv);
  return program.serve<fakes::FakeBedrockServer>([&](fakes::FakeBedrockServer& server) {
    if (!script_file.empty()) server.set_script(fakes::Script::from_file(script_file));
  });
}
