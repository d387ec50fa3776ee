// to_integer: a value read as the host's int() reads it.
#include "runtime/value/to_integer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;

TEST(ToInteger, ReadsIntegerLiteralsAsTheHostDoes) {
  struct Case {
    std::string text;
    std::int64_t expected;
  };
  // Leading zeros do not mean octal, so "010" is ten. The last row's magnitude is one more than
  // INT64_MAX, so it cannot be read as a positive 64-bit number and then negated.
  for (const Case& c : std::vector<Case>{{"3", 3},
                                         {" 10 ", 10},
                                         {"+7", 7},
                                         {"-1", -1},
                                         {"010", 10},
                                         {"1_000", 1000},
                                         {"-9223372036854775808", INT64_MIN}})
    EXPECT_EQ(rt::to_integer(rt::Value(c.text), "n"), c.expected) << c.text;
  // A floating-point value loses its fraction, although the text "2.5" is refused below.
  EXPECT_EQ(rt::to_integer(rt::Value(2.9), "n"), 2);
  EXPECT_EQ(rt::to_integer(rt::Value(true), "n"), 1);
}

TEST(ToInteger, RefusesWhatIsNoIntegerLiteral) {
  // An underscore must stand between two digits, and a sign must touch the first digit; blanks are
  // allowed only around the whole literal.
  for (const std::string text :
       {"", " ", "2.5", "abc", "+", "- 2", "+ 2", "_1", "1_", "1__0", "+_1", "1e3", "0x10"})
    EXPECT_THROW(rt::to_integer(rt::Value(text), "n"), rt::ValueError) << "'" << text << "'";
  // An empty Value is an error of type, not of content.
  EXPECT_THROW(rt::to_integer(rt::Value(), "n"), rt::TypeError);
}

TEST(ToInteger, AnIntegerBeyondSixtyFourBitsOverflows) {
  // The host takes it; a caller tells it apart from text that is no number.
  for (const std::string text :
       {"9223372036854775808", "-99999999999999999999", "1_000_000_000_000_000_000_000"})
    EXPECT_THROW(rt::to_integer(rt::Value(text), "n"), rt::OverflowError) << text;
}

}  // namespace
