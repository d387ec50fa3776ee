/*
 * Gives an agent one checked 64-bit addition in two forms that differ in how they report failure.
 * Both go through checked_sum: add_numbers turns its overflow error into text, while sum_numbers
 * lets it reach the caller. The kit's functions read the argument map by the names "a" and "b", so
 * these must stay the same as the field names in two_integers_schema.
 */
#include "examples/tools/adk_arithmetic_tools.hpp"

#include <cstdio>
#include <utility>

#include "examples/tools/detail/arguments.hpp"
#include "examples/tools/detail/plain_function.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::examples::tools::adk_arithmetic_tools {

namespace rt = ornil::rt;
namespace lc = ornil::lc;

namespace {

std::int64_t checked_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // The builtin reports overflow by returning true, where a plain signed + would be undefined
  // behaviour: 9223372036854775807 and 1 end in the throw.
  if (__builtin_add_overflow(a, b, &sum))
    throw rt::OverflowError("the sum of " + std::to_string(a) + " and " + std::to_string(b) +
                            " does not fit in a 64-bit integer");
  return sum;
}

}  // namespace

std::string add_numbers(std::int64_t a, std::int64_t b) {
  try {
    return std::to_string(checked_sum(a, b));
  } catch (const rt::OverflowError& e) {
    return "Error: Could not add numbers. Reason: " + std::string(e.what());
  }
}

std::string add_numbers_of(const rt::Map& args) {
  try {
    // An overflowing sum does not reach the catch below, because add_numbers has already made it
    // text; the catch is there for arguments that integer_argument refuses.
    return add_numbers(detail::integer_argument(args, "a"), detail::integer_argument(args, "b"));
  } catch (const rt::TypeError& e) {
    return "Error: Could not add numbers. Reason: " + std::string(e.what());
  }
}

std::int64_t sum_numbers(std::int64_t a, std::int64_t b) {
  std::printf("Tool executed: sum_numbers(%lld, %lld)\n", static_cast<long long>(a),
              static_cast<long long>(b));
  // Flushed before the addition, so the line is out even when checked_sum then throws.
  std::fflush(stdout);
  return checked_sum(a, b);
}

lc::ToolSchema two_integers_schema(std::string title) {
  return lc::ToolSchema::Builder(std::move(title))
      .field("a", lc::arg_integer(), true)
      .field("b", lc::arg_integer(), true)
      .build();
}

const std::shared_ptr<ornil::adk::NamedFunction>& add_numbers_function() {
  static const std::shared_ptr<ornil::adk::NamedFunction> function =
      detail::plain_function("add_numbers", std::string(ADD_NUMBERS_DOC), two_integers_schema("add_numbers"),
                             [](const rt::Map& args) { return rt::Value(add_numbers_of(args)); });
  return function;
}

const std::shared_ptr<ornil::adk::NamedFunction>& sum_numbers_function() {
  static const std::shared_ptr<ornil::adk::NamedFunction> function =
      detail::plain_function("sum_numbers", std::string(SUM_NUMBERS_DOC), two_integers_schema("sum_numbers"),
                             [](const rt::Map& args) {
                               return rt::Value(sum_numbers(detail::integer_argument(args, "a"),
                                                            detail::integer_argument(args, "b")));
                             });
  return function;
}

}  // namespace ornil_agents::examples::tools::adk_arithmetic_tools
