// add_numbers and sum_numbers: integer addition for the agent kit, as C++ functions and as the
// kit's functions (add_numbers_function(), sum_numbers_function(): one object each for the
// process). Integers are 64-bit; a sum past that width is reported, never wrapped.
//
//   adk_arithmetic_tools::add_numbers(23, 47);   // "70"
//   adk_arithmetic_tools::sum_numbers(5, 3);     // 8, after printing "Tool executed: sum_numbers(5, 3)"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/adk/function_tool.hpp"

namespace ornil_agents::examples::tools::adk_arithmetic_tools {

inline constexpr std::string_view ADD_NUMBERS_DOC =
    R"(Adds two integer numbers together and returns the result as a string.

For example, to add 5 and 3, you would call this with a=5 and b=3.

Args:
    a: The first number.
    b: The second number.

Returns:
    The sum of the two numbers as a string, or an error message if addition fails.)";

inline constexpr std::string_view SUM_NUMBERS_DOC =
    R"(Adds two integer numbers together and returns the integer result.

Used specifically in Google ADK examples where an integer return is expected.

Args:
    a: The first number.
    b: The second number.

Returns:
    The sum of the two numbers as an integer.)";

// The sum as decimal text; never raises: a sum past 64 bits gives "Error: Could not add numbers.
// Reason: " and why.
std::string add_numbers(std::int64_t a, std::int64_t b);

// add_numbers on the "a" and "b" of a call's arguments, ints or floats without a fraction; a
// missing one, or one of any other kind, gives the error text.
std::string add_numbers_of(const ornil::rt::Map& args);

// Prints "Tool executed: sum_numbers(<a>, <b>)" on standard output, then returns the sum;
// OverflowError for a sum past 64 bits.
std::int64_t sum_numbers(std::int64_t a, std::int64_t b);

// The kit's functions, each over `a` and `b` (required integers): add_numbers_of, and sum_numbers,
// whose body raises TypeError for an argument that is missing or no integer.
const std::shared_ptr<ornil::adk::NamedFunction>& add_numbers_function();
const std::shared_ptr<ornil::adk::NamedFunction>& sum_numbers_function();

// The argument schema of each addition, titled `title`: `a` and `b`, required integers, undescribed.
ornil::lc::ToolSchema two_integers_schema(std::string title);

}  // namespace ornil_agents::examples::tools::adk_arithmetic_tools
