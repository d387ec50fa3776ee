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
// and schemas whose every use read the schema's own texts, each a list of COUNT items:
//   tool_schema_bench ref_path LENGTH COUNT       numbers under a "$ref" whose path is LENGTH long
//   tool_schema_bench type_name LENGTH COUNT      texts "a" under a "type" list ["string", a name of
//                                                 LENGTH characters]
//   tool_schema_bench long_pattern LENGTH COUNT   texts "a" under "^[aa...a]$", LENGTH "a"s
//   tool_schema_bench patterns BRANCHES LENGTH COUNT
//                                                 texts "a" under an "anyOf" of BRANCHES patterns of
//                                                 LENGTH characters each, of which only the last takes it
//   tool_schema_bench thrash LENGTH COUNT         texts of LENGTH random "a"s and "b"s under
//                                                 "a[ab]{16}c", whose automaton has 2^17 states
// Prints one line: the case, seconds of the check (and of the conversion), peak KiB, and the
// error text's bytes and first line, or "accepted". And what many schemas' patterns hold together:
//   tool_schema_bench schemas COUNT LENGTH        COUNT schemas, each made apart, of one text under
//                                                 "a[ab]{16}c", each checked with a text of LENGTH
//                                                 random "a"s and "b"s (which grows the states its
//                                                 automaton caches), then all of them once more
// Prints one line: seconds of each round, this process's resident and peak KiB after them.
//   tool_schema_bench recompile KIND              what compiling a pattern again, once the
//                                                 process's total let go of it, costs against what a
//                                                 check is charged for it: one text under "^[a-z]+$"
//                                                 (KIND "word"), "^\p{L}{10}$" ("letters"), a class
//                                                 of 10,000 "\s" ("spaces") or of 1,000,000 "a"s
//                                                 ("long_class")
// Prints one line: seconds of a check with the program held and with it compiled again, the
// steps charged, and nanoseconds of the compile a step.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.hpp"
#include "platform/chat/detail/text_pattern.hpp"
#include "platform/chat/tool_schema.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "tests/platform_chat/reference_chain.hpp"

namespace {

namespace rt = ornil::rt;
using ornil::lc::ToolSchema;
using ornil::lc::ToolSchemaLimits;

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

// One property, "items", a list of `item` schemas.
rt::Map list_schema(rt::Value item, rt::Map defs = {}) {
  rt::Map schema{{"type", "object"},
                 {"properties", rt::Map{{"items", rt::Map{{"type", "array"}, {"items", std::move(item)}}}}}};
  if (!defs.empty()) schema.set("$defs", std::move(defs));
  return schema;
}

// "^[cc...c]$": LENGTH copies of one letter, a class that takes that letter alone.
std::string letter_class(char letter, std::size_t length) {
  return "^[" + std::string(length, letter) + "]$";
}

std::string random_ab(std::size_t length, std::mt19937& random) {
  std::string text(length, 'a');
  for (char& c : text) c = (random() & 1) ? 'a' : 'b';
  return text;
}

std::size_t number(const char* text) { return std::strtoul(text, nullptr, 10); }

// COUNT schemas made apart (as a peer's many tools are), each checked twice on a text that grows
// its pattern's caches, all of them kept.
int many_schemas(std::size_t count, std::size_t length) {
  const rt::Map schema{
      {"type", "object"},
      {"properties", rt::Map{{"text", rt::Map{{"type", "string"}, {"pattern", "a[ab]{16}c"}}}}}};
  std::vector<ToolSchema> schemas;
  for (std::size_t i = 0; i < count; ++i) schemas.push_back(ToolSchema::from_json_schema(schema));
  std::mt19937 random(1);
  const rt::Map args{{"text", random_ab(length, random)}};
  const auto refuses = [&](const ToolSchema& s) {
    try {
      s.validate(args);
      return false;
    } catch (const rt::ValidationError&) {
      return true;
    }
  };
  double rounds[2];
  std::size_t refused = 0;
  for (double& seconds : rounds) {
    const auto start = std::chrono::steady_clock::now();
    for (const ToolSchema& s : schemas) refused += refuses(s);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::cout << "schemas " << count << " x " << length << ": " << rounds[0] << " s, then " << rounds[1]
            << " s, resident " << ornil::bench::status_kib("self", "VmRSS") << " KiB, peak "
            << ornil::bench::peak_rss_kib() << " KiB, " << refused << " refused\n";
  return 0;
}

int usage() {
  std::cerr << "usage: tool_schema_bench chain DEPTH | pattern LENGTH COUNT | wide LENGTH BRANCHES | "
               "too_large COUNT | unchecked COUNT | ref_path LENGTH COUNT | type_name LENGTH COUNT | "
               "long_pattern LENGTH COUNT | patterns BRANCHES LENGTH COUNT | thrash LENGTH COUNT | "
               "schemas COUNT LENGTH | recompile word|letters|spaces|long_class\n";
  return 2;
}

// A check of one text under the pattern, timed with its program held and compiled again.
int recompile(const std::string& kind) {
  std::string expression;
  if (kind == "word") {
    expression = "^[a-z]+$";
  } else if (kind == "letters") {
    expression = "^\\p{L}{10}$";
  } else if (kind == "spaces") {
    expression = "^[";
    for (int i = 0; i < 10'000; ++i) expression += "\\s";
    expression += "]+$";
  } else if (kind == "long_class") {
    expression = letter_class('a', 1'000'000);
  } else {
    return usage();
  }
  const ToolSchema schema = ToolSchema::from_json_schema(
      rt::Map{{"type", "object"},
              {"properties", rt::Map{{"text", rt::Map{{"type", "string"}, {"pattern", expression}}}}}});
  const rt::Map args{{"text", "a"}};
  const auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    try {
      schema.validate(args);
    } catch (const rt::ValidationError&) {
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  timed();  // the first check compiles it
  // Each total set anew warns again when it lets go.
  rt::logging::get_logger("ornil.chat.tools").set_level(rt::logging::ERROR);
  constexpr int kRounds = 20;
  double held = 0;
  double again = 0;
  for (int i = 0; i < kRounds; ++i) {
    held += timed() / kRounds;
    ToolSchemaLimits::set_max_total_pattern_memory(0);  // lets go of it
    ToolSchemaLimits::set_max_total_pattern_memory(ToolSchemaLimits::DEFAULT_MAX_TOTAL_PATTERN_MEMORY);
    again += timed() / kRounds;
  }
  const ornil::lc::TextPattern compiled(expression);
  const std::size_t steps = compiled.translated_size() * ToolSchemaLimits::COMPILE_STEPS_PER_BYTE +
                            compiled.program_size() * ToolSchemaLimits::COMPILE_STEPS_PER_INSTRUCTION;
  std::cout << "recompile " << kind << ": " << held << " s held, " << again << " s compiled again, " << steps
            << " steps charged, " << (again - held) * 1e9 / static_cast<double>(steps) << " ns a step\n";
  return 0;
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
  } else if (kind == "ref_path" && argc == 4) {
    const std::string name(number(argv[2]), 'd');
    schema = list_schema(rt::Value::map({{"$ref", "#/$defs/" + name}}),
                         rt::Map{{name, rt::Value::map({{"type", "number"}})}});
    args = rt::Map{{"items", rt::List(number(argv[3]), rt::Value(0))}};
    label = std::string("ref_path ") + argv[2] + " x " + argv[3];
  } else if (kind == "type_name" && argc == 4) {
    schema = list_schema(
        rt::Value::map({{"type", rt::Value::list({"string", std::string(number(argv[2]), 't')})}}));
    args = rt::Map{{"items", rt::List(number(argv[3]), rt::Value("a"))}};
    label = std::string("type_name ") + argv[2] + " x " + argv[3];
  } else if (kind == "long_pattern" && argc == 4) {
    schema =
        list_schema(rt::Value::map({{"type", "string"}, {"pattern", letter_class('a', number(argv[2]))}}));
    args = rt::Map{{"items", rt::List(number(argv[3]), rt::Value("a"))}};
    label = std::string("long_pattern ") + argv[2] + " x " + argv[3];
  } else if (kind == "patterns" && argc == 5) {
    const std::size_t branches = std::min<std::size_t>(number(argv[2]), 25);
    rt::List options;
    for (std::size_t i = 0; i < branches; ++i)
      options.push_back(
          rt::Value::map({{"type", "string"},
                          {"pattern", letter_class(i + 1 == branches ? 'a' : static_cast<char>('b' + i),
                                                   number(argv[3]))}}));
    schema = list_schema(rt::Value::map({{"anyOf", rt::Value(std::move(options))}}));
    args = rt::Map{{"items", rt::List(number(argv[4]), rt::Value("a"))}};
    label = std::string("patterns ") + argv[2] + " x " + argv[3] + " x " + argv[4];
  } else if (kind == "thrash" && argc == 4) {
    schema = list_schema(rt::Value::map({{"type", "string"}, {"pattern", "a[ab]{16}c"}}));
    std::mt19937 random(1);
    rt::List texts;
    for (std::size_t i = 0; i < number(argv[3]); ++i) texts.push_back(random_ab(number(argv[2]), random));
    args = rt::Map{{"items", std::move(texts)}};
    label = std::string("thrash ") + argv[2] + " x " + argv[3];
  } else if (kind == "schemas" && argc == 4) {
    return many_schemas(number(argv[2]), number(argv[3]));
  } else if (kind == "recompile" && argc == 3) {
    return recompile(argv[2]);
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
  std::cout << label << ": " << seconds << " s (conversion " << conversion << " s), peak "
            << ornil::bench::peak_rss_kib() << " KiB, "
            << (error.empty() ? std::string("accepted")
                              : "error text " + std::to_string(error.size()) +
                                    " bytes: " + error.substr(0, error.find('\n')))
            << "\n";
  return 0;
}
