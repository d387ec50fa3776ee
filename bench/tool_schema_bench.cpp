// What checking one argument map against a hostile peer's tool schema costs: its time, this
// process's peak resident size and the length of the error text a model would read. One case per
// run, so that the peak is that case's:
//   tool_schema_bench chain DEPTH           a chain of DEPTH "$defs", each an "anyOf" of two "$ref"s
//                                           to the next, the last an integer; the argument a text
//   tool_schema_bench pattern LENGTH COUNT  COUNT texts of LENGTH "a"s then "b", under "^(a|aa)+$"
// Prints one line: the case, seconds, peak KiB, error text bytes and the text's first line.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/peak_memory.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_chat/reference_chain.hpp"

namespace {

namespace rt = ornil::rt;
using ornil::lc::ToolSchema;

rt::Map pattern_schema() {
  const rt::Map text{{"type", "string"}, {"pattern", "^(a|aa)+$"}};
  return rt::Map{{"type", "object"},
                 {"properties", rt::Map{{"texts", rt::Map{{"type", "array"}, {"items", text}}}}}};
}

int usage() {
  std::cerr << "usage: tool_schema_bench chain DEPTH | pattern LENGTH COUNT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  rt::Map schema;
  rt::Map args;
  std::string label;
  if (kind == "chain" && argc == 3) {
    schema = ornil::testing::reference_chain(std::atoi(argv[2]));
    args = rt::Map{{"value", "a text"}};
    label = std::string("chain ") + argv[2];
  } else if (kind == "pattern" && argc == 4) {
    schema = pattern_schema();
    args =
        rt::Map{{"texts", rt::List(std::strtoul(argv[3], nullptr, 10),
                                   rt::Value(std::string(std::strtoul(argv[2], nullptr, 10), 'a') + "b"))}};
    label = std::string("pattern ") + argv[2] + " x " + argv[3];
  } else {
    return usage();
  }
  const ToolSchema tool_schema = ToolSchema::from_json_schema(schema);
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  try {
    tool_schema.validate(args);
  } catch (const rt::Error& e) {
    error = e.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << label << ": " << seconds << " s, peak " << ornil::bench::peak_rss_kib() << " KiB, error text "
            << error.size() << " bytes: " << error.substr(0, error.find('\n')) << "\n";
  return error.empty() ? 1 : 0;  // each case is refused
}
