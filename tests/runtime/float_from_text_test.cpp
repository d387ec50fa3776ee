// float_from_text: a text read as the host's float() reads it, or none.
#include "runtime/value/text_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

// Whole optionals are compared, so a refused text must give an empty one; a reader that returned
// 0.0 for "high" would fail its row.
TEST(FloatFromText, ReadsDecimalNumbersAndTheNamedValuesOnly) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // A number out of range is still a number: "1e-400" underflows to 0.0 and "1e999" overflows to
  // HUGE_VAL.
  for (const Case& c : std::vector<Case>{
           {"0.9", 0.9},        {" 0.7\n", 0.7},   {"+.5", 0.5},
           {"-1.5e3", -1500.0}, {"7", 7.0},        {"1.", 1.0},
           {"1e-400", 0.0},     {"INF", HUGE_VAL}, {"-Infinity", -HUGE_VAL},
           {"1e999", HUGE_VAL}, {"high", {}},      {"", {}},
           {"0x10", {}},        {"1_0", {}},       {".", {}},
           {"1e", {}},          {"0.9 0.1", {}},   {"--1", {}},
           {"true", {}},
       }) {
    EXPECT_EQ(ornil::rt::float_from_text(c.text), c.expected) << c.text;
  }
  // NaN is unequal to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(ornil::rt::float_from_text("nan").value()));
}

}  // namespace
