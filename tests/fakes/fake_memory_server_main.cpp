// fake_memory_server: the hosted memory service stand-in as a program, for examples run offline.
//
//   fake_memory_server --port 0 --api-key test-key --seed memories.json
//
// The seed file is a JSON list of memories as FakeMemoryServer::seed takes them ("memory",
// "user_id", "created_at", ...). Prints "listening on http://HOST:PORT" once it serves, and runs
// until SIGINT or SIGTERM.
#include <string>

#include "tests/fakes/fake_memory_server.hpp"
#include "tests/fakes/fake_program.hpp"

int main(int argc, char** argv) {
  namespace fakes = ornil::fakes;
  fakes::FakeProgram program("fake_memory_server",
                             "Hosted memory service stand-in, optionally seeded with memories");
  std::string api_key = "test-key";
  std::string seed_file;
  program.app
      .add_option("--api-key", api_key, "the key every request must carry as 'Authorization: Token KEY'")
      ->capture_default_str();
  program.app.add_option("--seed", seed_file, "JSON file: a list of memories stored before serving")
      ->check(CLI::ExistingFile);
  CLI11_PARSE(program.app, argc, argv);
  return program.serve<fakes::FakeMemoryServer>([&](fakes::FakeMemoryServer& server) {
    server.require_api_key(api_key);
    if (!seed_file.empty()) server.seed_file(seed_file);
  });
}
