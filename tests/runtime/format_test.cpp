// %-formatting; every expected text is what the host's `fmt % args` gives.
#include "runtime/text/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/value/errors.hpp"

using namespace ornil::rt;

namespace {

// Shared by the rows that format these values and by those where %d must refuse them, as no
// integer can stand for either.
const double kInfinity = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// The error a formatting raises: its type name and text, or "" when it succeeds.
template <class Args>
std::string failure_of(std::string_view fmt, const Args& args) {
  // Only the runtime's own Error becomes text; another exception leaves the helper and fails the
  // calling test.
  try {
    percent_format(fmt, args);
  } catch (const Error& e) {
    return std::string(e.type_name()) + ": " + e.what();
  }
  // No expected error is empty, so a format that wrongly succeeds shows up as a plain mismatch.
  return "";
}

}  // namespace

TEST(PercentFormatTest, PositionalConversions) {
  struct Case {
    std::string fmt;
    List args;
    std::string expected;
  };
  // A sign takes up part of the width: -42 under %05d is "-0042". A minus flag overrides the zero
  // flag, so 7 under %-05d is "7    ". %d cuts towards zero (-3.7 gives -3), while %.0f rounds a
  // tie to the even digit (2.5 gives 2, 3.5 gives 4). 2.675 gives "2.67" because the nearest
  // double lies just below it. The smallest int64_t is here because its magnitude, 2^63, does not
  // fit the type, so plain negation would overflow.
  const Case cases[] = {
      {"%s", {"text"}, "text"},
      {"%s and %r", {"it's", "it's"}, "it's and \"it's\""},
      {"%s|%r|%s", {nullptr, nullptr, 1.5}, "None|None|1.5"},
      {"%s", {true}, "True"},
      {"%s", {Value::list({1, "a"})}, "[1, 'a']"},
      {"%s", {Value::map({{"k", nullptr}})}, "{'k': None}"},
      {"%d|%i", {42, -7}, "42|-7"},
      {"%d", {true}, "1"},
      {"%d|%d", {3.7, -3.7}, "3|-3"},
      {"%5d|%-5d|%05d|%-05d", {42, 42, -42, 7}, "   42|42   |-0042|7    "},
      {"%+d|% d|%.3d", {5, 5, 5}, "+5| 5|005"},
      {"%x|%X|%#x|%#X|%04x", {255, 255, 255, 255, 10}, "ff|FF|0xff|0XFF|000a"},
      {"%x", {-255}, "-ff"},
      {"%x", {true}, "1"},
      {"%f", {3.14159}, "3.141590"},
      {"%.2f|%8.3f|%-8.1f|%08.2f", {2.675, 3.14159, 2.5, -3.14159}, "2.67|   3.142|2.5     |-0003.14"},
      {"%.0f|%.0f|%#.0f", {2.5, 3.5, 3.0}, "2|4|3."},
      {"%f", {2}, "2.000000"},
      {"%.1f", {true}, "1.0"},
      {"%f|%F|%5f|%05f", {kInfinity, kNan, -kInfinity, kInfinity}, "inf|NAN| -inf|00inf"},
      {"%+.1f|% .2f", {-0.04, 1.0}, "-0.0| 1.00"},
      {"%10.4f", {1e10}, "10000000000.0000"},
      // Widths and precisions of text count code points.
      {"%.3s|%5s|%-5s|%05s", {"héllo", "é", "ab", "ab"}, "hél|    é|ab   |   ab"},
      {"%5.1s|", {"é€x"}, "    é|"},
      {"%-8r|", {"é"}, "'é'     |"},
      {"100%%", {}, "100%"},
      {"%s%%%s", {1, 2}, "1%2"},
      {"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"%x", {std::numeric_limits<int64_t>::min()}, "-8000000000000000"},
      {"no conversions", {}, "no conversions"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_format(c.fmt, c.args), c.expected) << c.fmt;
}

TEST(PercentFormatTest, NamedConversions) {
  // The entry "unused" must stay unread by every format below: a mapping may hold more than the
  // format names, whereas a list with an element left over raises.
  Map args{{"a", "x"}, {"b", 3}, {"flag", true}, {"unused", 1}};
  EXPECT_EQ(percent_format("%(a)s-%(b)05d", args), "x-00003");
  // One key may serve several conversions, each reading the value its own way: true is "True"
  // under %s and 1 under %d.
  EXPECT_EQ(percent_format("%(flag)s %(flag)d %(a)r %%", args), "True 1 'x' %");
  EXPECT_EQ(percent_format("plain", args), "plain");
  EXPECT_EQ(percent_format("%(a(b))s", Map{{"a(b)", 1}}), "1");  // nested parentheses belong to the key
}

TEST(PercentFormatTest, MismatchesRaiseAsTheHost) {
  struct Case {
    std::string fmt;
    List args;
    std::string error;
  };
  // The index in an error points at the refused character, not at its percent sign, and counts
  // code points: in "é%q" the q is at 2, though é takes two bytes in UTF-8. %x refuses the float
  // that %d would truncate. A width between two percent signs makes the second an unsupported
  // conversion.
  const Case cases[] = {
      {"%s", {}, "TypeError: not enough arguments for format string"},
      {"%s %s", {1}, "TypeError: not enough arguments for format string"},
      {"%s", {1, 2}, "TypeError: not all arguments converted during string formatting"},
      {"plain", {1}, "TypeError: not all arguments converted during string formatting"},
      {"%d", {"3"}, "TypeError: %d format: a real number is required, not str"},
      {"%d", {nullptr}, "TypeError: %d format: a real number is required, not NoneType"},
      {"%x", {3.5}, "TypeError: %x format: an integer is required, not float"},
      {"%f", {"1"}, "TypeError: must be real number, not str"},
      {"%(a)s", {1}, "TypeError: format requires a mapping"},
      {"%d", {kNan}, "ValueError: cannot convert float NaN to integer"},
      {"%d", {kInfinity}, "OverflowError: cannot convert float infinity to integer"},
      {"%q", {1}, "ValueError: unsupported format character 'q' (0x71) at index 1"},
      {"é%q", {1}, "ValueError: unsupported format character 'q' (0x71) at index 2"},
      {"%ä", {1}, "ValueError: unsupported format character '?' (0xe4) at index 1"},
      {"%3%", {1}, "ValueError: unsupported format character '%' (0x25) at index 2"},
      {"abc%", {}, "ValueError: incomplete format"},
      {"%5", {1}, "ValueError: incomplete format"},
      {"%(a", {}, "ValueError: incomplete format key"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.fmt, c.args), c.error) << c.fmt;

  Map named{{"a", 1}};
  // The message is the key's repr, hence the quotes around zz.
  EXPECT_EQ(failure_of("%(zz)s", named), "KeyError: 'zz'");
  // A mapping does not double as a positional argument: once %(a)s is done, the bare %s finds
  // nothing to take.
  EXPECT_EQ(failure_of("%(a)s %s", named), "TypeError: not enough arguments for format string");
  EXPECT_EQ(failure_of("%(a)d", Map{{"a", "x"}}), "TypeError: %d format: a real number is required, not str");
}
