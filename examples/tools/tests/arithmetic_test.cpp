// The arithmetic tools: the agent kit's add_numbers and sum_numbers, and the chat layer's
// add_numbers, over 64-bit integers whose sums are checked, never wrapped.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/tools/adk_arithmetic_tools.hpp"
#include "examples/tools/langchain_arithmetic_tools.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
namespace adka = ornil_agents::examples::tools::adk_arithmetic_tools;
namespace lca = ornil_agents::examples::tools::langchain_arithmetic_tools;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A sum that does not fit comes back as text and not as an exception, so success and failure can
// share one table of expected strings. The pairs with 0 show that both limits are themselves
// accepted, and the next pairs go one step past each limit.
TEST(ExampleToolsArithmetic, AddNumbersAnswersTextAndReportsASumPastSixtyFourBits) {
  struct Case {
    std::int64_t a, b;
    std::string text;
  };
  const std::vector<Case> cases = {
      {5, 3, "8"},
      {23, 47, "70"},
      {-2, 5, "3"},
      {0, 0, "0"},
      {kMax, 0, "9223372036854775807"},
      {kMin, 0, "-9223372036854775808"},
      {kMax, 1,
       "Error: Could not add numbers. Reason: the sum of 9223372036854775807 and 1 does not fit in a 64-bit "
       "integer"},
      {kMin, -1,
       "Error: Could not add numbers. Reason: the sum of -9223372036854775808 and -1 does not fit in a "
       "64-bit "
       "integer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adka::add_numbers(c.a, c.b), c.text) << c.a << " + " << c.b;
    // The chat layer's tool answers alike.
    EXPECT_EQ(rt::run(lca::add_numbers()->ainvoke(rt::Map{{"a", c.a}, {"b", c.b}})), rt::Value(c.text));
  }
}

// The printed line is part of the contract, so each call is wrapped in its own capture and
// compared in full, newline included.
TEST(ExampleToolsArithmetic, SumNumbersPrintsItsLineFirstThenAnswersAnInteger) {
  struct Case {
    std::int64_t a, b, sum;
    const char* line;
  };
  const Case cases[] = {{5, 3, 8, "Tool executed: sum_numbers(5, 3)\n"},
                        {0, 0, 0, "Tool executed: sum_numbers(0, 0)\n"},
                        {-7, 2, -5, "Tool executed: sum_numbers(-7, 2)\n"}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(adka::sum_numbers(c.a, c.b), c.sum);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
  }
  ::testing::internal::CaptureStdout();
  // The sum overflows, yet the line is still expected in the output below. That pins the order:
  // printing comes before the checked addition, and moving the print after it would lose the line.
  EXPECT_THROW(adka::sum_numbers(kMax, kMax), rt::OverflowError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Tool executed: sum_numbers(9223372036854775807, 9223372036854775807)\n");
}

// Calls the function bodies directly with raw argument maps, so the conversion of arguments is the
// functions' own work. add_numbers reports a bad argument as text, while sum_numbers throws.
TEST(ExampleToolsArithmetic, KitFunctionsTakeTheArgumentsAsTheyCome) {
  const auto& add = adka::add_numbers_function();
  const auto& sum = adka::sum_numbers_function();
  // Compares the pointers, not the contents: repeated calls must hand out the same function
  // object.
  EXPECT_EQ(add.get(), adka::add_numbers_function().get());
  EXPECT_EQ(add->name, "add_numbers");
  EXPECT_EQ(sum->name, "sum_numbers");
  // Loops over the addresses of the two shared pointers, hence the double step (*function)-> to
  // reach the parameters.
  for (const auto* function : {&add, &sum}) {
    const rt::Map& parameters = (*function)->parameters;
    EXPECT_EQ(rt::Value(parameters.at("required")), rt::Value::list({"a", "b"}));
    // The whole property map is compared, so an added title or description for "a" would fail
    // here.
    EXPECT_EQ(parameters.at("properties").at("a"), rt::Value::map({{"type", "integer"}}));
  }
  struct Case {
    rt::Map args;
    std::string text;
  };
  // A missing argument is reported as None. The value 1e300 has no fraction either, but it lies
  // far beyond the 64-bit range, so it is refused with the same message as a text.
  const std::vector<Case> cases = {
      {{{"a", 5}, {"b", 3}}, "8"},
      {{{"a", 5.0}, {"b", 3}}, "8"},  // a float without a fraction is an integer here
      {{{"a", "5"}, {"b", 3}}, "Error: Could not add numbers. Reason: a must be an integer, not '5'"},
      {{{"a", 5}}, "Error: Could not add numbers. Reason: b must be an integer, not None"},
      {{{"a", 1e300}, {"b", 1}}, "Error: Could not add numbers. Reason: a must be an integer, not 1e+300"},
  };
  for (const Case& c : cases) EXPECT_EQ(rt::run(add->body(c.args, nullptr)), rt::Value(c.text));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rt::run(sum->body(rt::Map{{"a", 5}, {"b", 3}}, nullptr)), rt::Value(8));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Tool executed: sum_numbers(5, 3)\n");
  // The same missing b that add_numbers answers with an error text is a TypeError here, since an
  // integer result leaves no room for a message.
  EXPECT_THROW(rt::run(sum->body(rt::Map{{"a", 5}}, nullptr)), rt::TypeError);
}

// Here the chat layer's schema stands before the function: bad arguments surface from ainvoke as
// ValidationError and not as the "Error: ..." text that the kit's add_numbers returns.
TEST(ExampleToolsArithmetic, ChatToolChecksItsArgumentsFirst) {
  const auto& tool = lca::add_numbers();
  EXPECT_EQ(tool.get(), lca::add_numbers().get());
  EXPECT_EQ(tool->name, "add_numbers");
  EXPECT_EQ(tool->args_schema.field_names(), (std::vector<std::string>{"a", "b"}));
  // The three refusals cover a number given as text, a missing b, and a float with a fraction. The
  // text "5" is not converted, although it reads as an integer.
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"a", "5"}, {"b", 3}})), rt::ValidationError);
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"a", 5}})), rt::ValidationError);
  EXPECT_THROW(rt::run(tool->ainvoke(rt::Map{{"a", 5.5}, {"b", 3}})), rt::ValidationError);
}

// Compares the descriptions as whole strings, so a change in wording, indentation or blank lines
// has to be made here as well. The kit's two texts share their Args section and differ in the
// return value they promise.
TEST(ExampleToolsArithmetic, DescriptionsAreTheFunctionsDocumentation) {
  EXPECT_EQ(adka::add_numbers_function()->doc,
            "Adds two integer numbers together and returns the result as a string.\n"
            "\n"
            "For example, to add 5 and 3, you would call this with a=5 and b=3.\n"
            "\n"
            "Args:\n"
            "    a: The first number.\n"
            "    b: The second number.\n"
            "\n"
            "Returns:\n"
            "    The sum of the two numbers as a string, or an error message if addition fails.");
  EXPECT_EQ(adka::sum_numbers_function()->doc,
            "Adds two integer numbers together and returns the integer result.\n"
            "\n"
            "Used specifically in Google ADK examples where an integer return is expected.\n"
            "\n"
            "Args:\n"
            "    a: The first number.\n"
            "    b: The second number.\n"
            "\n"
            "Returns:\n"
            "    The sum of the two numbers as an integer.");
  EXPECT_EQ(lca::add_numbers()->description,
            "Adds two numbers and returns the result as a string.\n"
            "\n"
            "This is a self-contained LangChain tool.\n"
            "For example:\n"
            "add_numbers(a=5, b=3)");
}

}  // namespace
