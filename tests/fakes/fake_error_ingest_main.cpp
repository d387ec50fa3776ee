// fake_error_ingest: the error-reporting service's envelope endpoint as a program, for programs run
// offline.
//
//   fake_error_ingest --port 0 --key public --project 1
//
// Prints "listening on http://HOST:PORT" once it serves (the DSN is then
// "http://<key>@HOST:PORT/<project>"), then one line per item it receives, as compact JSON:
// {"type": "event", "payload": {...}}. Runs until SIGINT or SIGTERM.
#include <string>

#include "tests/fakes/fake_error_ingest.hpp"
#include "tests/fakes/fake_program.hpp"

int main(int argc, char** argv) {
  namespace fakes = ornil::fakes;
  fakes::FakeProgram program("fake_error_ingest", "The error-reporting service's envelope endpoint");
  std::string key = "public";
  std::string project = "1";
  program.app.add_option("--key", key, "the project's public key, which every request must carry")
      ->capture_default_str();
  program.app.add_option("--project", project, "the project id")->capture_default_str();
  CLI11_PARSE(program.app, argc, argv);
  auto print_items = [](fakes::FakeErrorIngest& ingest) {
    ingest.on_item([](const fakes::IngestedItem& item) {
      const std::string line =
          fakes::wire_json(ornil::rt::make_map({{"type", item.type}, {"payload", item.payload}}));
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
  };
  return program.serve<fakes::FakeErrorIngest>(print_items, key, project);
}
