// round_digits: the host's round(x, n) of a float, ties to even on the exact binary value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/value/errors.hpp"
#include "runtime/value/text_form.hpp"

namespace {

namespace rt = ornil::rt;

// Only exact binary ties go to the even digit: 2.25 gives 2.2 and 1235.0 at -1 gives 1240, while
// 1225.0001 is past the tie and goes up to 1230.
TEST(RoundDigits, RoundsTheExactValueWithHalvesToEven) {
  struct Case {
    double x;
    int n;
    double expected;
  } cases[] = {
      {3.14159, 1, 3.1},    {2.25, 1, 2.2},         {2.35, 1, 2.4},    // 2.35 lies above its text
      {0.125, 2, 0.12},     {0.375, 2, 0.38},       {2.675, 2, 2.67},  // 2.675 lies below its text
      {2.5, 0, 2.0},        {3.5, 0, 4.0},          {-2.5, 0, -2.0},      {2500.0, 1, 2500.0},
      {1234.5, -1, 1230.0}, {1235.0, -1, 1240.0},   {1225.0, -1, 1220.0}, {1225.0001, -1, 1230.0},
      {149.5, -2, 100.0},   {150.0, -2, 200.0},     {50.0, -2, 0.0},      {51.0, -2, 100.0},
      {999.9, -3, 1000.0},  {-1234.5, -2, -1200.0}, {0.1 + 0.2, 15, 0.3}, {5e-324, 400, 5e-324},
      {1e300, -400, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " to " + std::to_string(c.n));
    // Exact equality is intended: the result must be the very double that the expected literal
    // parses to, with no tolerance.
    EXPECT_EQ(rt::round_digits(c.x, c.n), c.expected);
  }
}

TEST(RoundDigits, SignsZerosAndTheNonFiniteComeBackAsTheHostGivesThem) {
  // The sign bit is checked because -0.0 == 0.0, so EXPECT_EQ would miss a lost sign.
  EXPECT_TRUE(std::signbit(rt::round_digits(-0.04, 1)));
  EXPECT_EQ(rt::float_repr(rt::round_digits(-0.04, 1)), "-0.0");
  EXPECT_TRUE(std::signbit(rt::round_digits(-4.0, -1)));
  EXPECT_TRUE(std::isinf(rt::round_digits(std::numeric_limits<double>::infinity(), 2)));
  EXPECT_TRUE(std::isnan(rt::round_digits(std::nan(""), 2)));
  EXPECT_EQ(rt::round_digits(1.7e308, -300), 1.7e308);
  try {
    // In units of 1e308, 1.7 rounds to 2, and 2e308 exceeds the largest double, about 1.798e308; a
    // normal return reaches ADD_FAILURE.
    rt::round_digits(1.7e308, -308);
    ADD_FAILURE() << "rounded past the largest double";
  } catch (const rt::OverflowError& e) {
    EXPECT_STREQ(e.what(), "rounded value too large to represent");
  }
}

}  // namespace
