// What checking one argument map against a hostile peer's tool schema costs: its time, this
// process's peak resident size and the length of the error text a model would read. One case per
// run, so that the peak is that case's:
//   tool_schema_bench chain DEPTH           a chain of DEPTH "$defs", each an "anyOf" of two "$ref"s
//                                           to the next, the last an integer; the argument a text
//   tool_schema_bench pattern LENGTH COUNT  COUNT texts of LENGTH "a"s then "b", under "^(a|aa)+$"
//   tool_schema_bench wide LENGTH BRANCHES  a text of LENGTH "a"s under an "anyOf" of BRANCHES copies
//                                           of one pattern of about 6,000 instructions
//   tool_schema_bench too_large COUNT       COUNT texts, each under a pattern of its own that RE2
//                                           refuses as past its memory bound
//   tool_schema_bench unchecked COUNT       COUNT properties, each with a pattern of its own that
//                                           cannot be checked (a back-reference), where what costs
//                                           is the conversion, which lists them once each
// Prints one line: the case, seconds of the check (and of the conversion), peak KiB, error text
// bytes and the text's first line.
#include <chrono>
#include <cstdlib>
#include <functional>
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

// Properties named by number, each with its schema and the argument it is given.
rt::Map numbered_properties(std::size_t count, const std::function<rt::Value(std::size_t)>& schema_of,
                            const rt::Value& argument, rt::Map& args) {
  rt::Map properties;
  for (std::size_t i = 0; i < count; ++i) {
    properties.set("p" + std::to_string(i), schema_of(i));
    args.set("p" + std::to_string(i), argument);
  }
  return rt::Map{{"type", "object"}, {"properties", properties}};
}

int usage() {
  std::cerr << "usage: tool_schema_bench chain DEPTH | pattern LENGTH COUNT | wide LENGTH BRANCHES | "
               "too_large COUNT | unchecked COUNT\n";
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
  } else if (kind == "wide" && argc == 4) {
    const rt::Value wide = rt::Value::map({{"type", "string"}, {"pattern", "(?:[ab]?[ab]?[ab]?){999}c"}});
    const rt::Value branches(rt::List(std::strtoul(argv[3], nullptr, 10), wide));
    schema = numbered_properties(
        1, [&](std::size_t) { return rt::Value::map({{"anyOf", branches}}); },
        std::string(std::strtoul(argv[2], nullptr, 10), 'a'), args);
    label = std::string("wide ") + argv[2] + " x " + argv[3];
  } else if (kind == "too_large" && argc == 3) {
    schema = numbered_properties(
        std::strtoul(argv[2], nullptr, 10),
        [](std::size_t i) {
          return rt::Value::map({{"type", "string"}, {"pattern", "\\p{L}{999}" + std::to_string(i)}});
        },
        "a text", args);
    label = std::string("too_large ") + argv[2];
  } else if (kind == "unchecked" && argc == 3) {
    schema = numbered_properties(
        std::strtoul(argv[2], nullptr, 10),
        [](std::size_t i) {
          return rt::Value::map({{"type", "integer"}, {"pattern", "(a)\\1" + std::to_string(i)}});
        },
        "a text", args);
    label = std::string("unchecked ") + argv[2];
  } else {
    return usage();
  }
  const auto converting = std::chrono::steady_clock::now();
  const ToolSchema tool_schema = ToolSchema::from_json_schema(schema);
  const double conversion =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - converting).count();
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  try {
    tool_schema.validate(args);
  } catch (const rt::Error& e) {
    error = e.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << label << ": " << seconds << " s (conversion " << conversion << " s), peak " << ornil::bench::peak_rss_kib() << " KiB, error text "
            << error.size() << " bytes: " << error.substr(0, error.find('\n')) << "\n";
  return error.empty() ? 1 : 0;  // each case is refused
}
